#include "agent/older_state.h"

#include "probes/cert.h"
#include "probes/eset/eset.h"

namespace korvid::agent {

// Each probe names its own older file, so the path is written once.
void takeOverOlderStateFiles(const state::StatePtr& st) {
  state::Migrate(st, probes::kCertSection, probes::certLegacyStatePath());
  state::Migrate(st, "eset_log", probes::esetLegacyStatePath());
}

}  // namespace korvid::agent

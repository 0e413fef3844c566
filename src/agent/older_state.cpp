#include "agent/older_state.h"

#include "platform/platform.h"
#include "probes/cert.h"

namespace korvid::agent {

namespace {

std::string olderStatePath(const char* name) {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", name});
}

}  // namespace

void takeOverOlderStateFiles(const state::StatePtr& st) {
  state::Migrate(st, probes::kCertSection, probes::certLegacyStatePath());
  state::Migrate(st, "eset_log", olderStatePath("eset-log-state.json"));
}

}  // namespace korvid::agent

#include "agent/older_state.h"

#include "platform/platform.h"

namespace korvid::agent {

namespace {

std::string olderStatePath(const char* name) {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", name});
}

}  // namespace

void takeOverOlderStateFiles(const state::StatePtr& st) {
  state::Migrate(st, "veeam_cert", olderStatePath("veeam-cert-state.json"));
  state::Migrate(st, "eset_log", olderStatePath("eset-log-state.json"));
}

}  // namespace korvid::agent

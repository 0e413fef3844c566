// The agent loop: opens the state, takes the identity, builds the monitoring
// module, turns once per tick and reports to the control plane until ctx ends.
#pragma once

#include <optional>
#include <string>

#include "agent/options.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "link/agentconfig.h"
#include "state/state.h"

namespace korvid::agent {

Error run(const ContextPtr& ctx, const Logger& log, const options& opts);

// True when err is, or wraps, the state file's "unreadable" error: the agent
// must then stop for good rather than be restarted.
bool isStateUnreadable(const Error& err);

// The state file beside the identity: korvid.json in the identity's folder.
std::string statePath(const std::string& identityPath);

// The kept pushed configuration, when its version still matches its content.
std::optional<link::AgentConfig> loadPushedConfig(const state::StatePtr& st);

// Development aid: a PEM file named by this variable is trusted in addition to
// the system's authorities (the local control plane's own certificate).
inline constexpr const char* kExtraCAVariable = "KORVID_EXTRA_CA";

}  // namespace korvid::agent

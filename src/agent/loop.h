// The agent loop: builds the monitoring module, turns once per tick and reports
// to the control plane until ctx ends.
#pragma once

#include "agent/options.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace korvid::agent {

Error run(const ContextPtr& ctx, const Logger& log, const options& opts);

// True when err is, or wraps, the state file's "unreadable" error: the agent
// must then stop for good rather than be restarted.
bool isStateUnreadable(const Error& err);

}  // namespace korvid::agent

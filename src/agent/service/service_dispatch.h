// The hand-off to the Windows service dispatcher when the service control
// manager started the process.
#pragma once

#include "agent/options.h"
#include "base/error.h"

namespace korvid::agent {

// Runs the dispatcher under the service name "korvid" with a handler holding a
// copy of opts, and returns when the dispatcher does.
Error runServiceDispatcher(const options& opts);

// The same for an agent that cannot start: the handler's loop ends at once
// with why, which the service writes as its error event before it stops.
Error runRefusedServiceDispatcher(const Error& why);

}  // namespace korvid::agent

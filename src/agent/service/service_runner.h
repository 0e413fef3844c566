// The Windows service runner: reports the service's state to the manager, runs
// the agent loop on a task of its own with a logger that writes to the event
// log, and stops the loop when the manager asks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/service/service_inbox.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/service/eventlog.h"
#include "platform/service/service_dispatch.h"

namespace korvid::agent {

inline constexpr std::string_view kServiceName = "korvid";
// How long a stop request waits for the agent loop before the runner gives up.
inline constexpr Duration kServiceStopLimit = std::chrono::seconds(10);
// How long queued events may take to reach the event log once the runner is done.
inline constexpr Duration kEventLogGrace = std::chrono::seconds(1);

// What the runner needs from the rest of the agent and from the system.
struct ServiceRunnerDeps {
  std::function<Error(const ContextPtr&, const Logger&, const options&)> run;
  // The event source "korvid", or an error when it cannot be opened.
  std::function<Result<std::shared_ptr<platform::EventLog>>()> openEventLog;
  std::function<bool()> isElevated;
  Duration stopLimit = kServiceStopLimit;
};

// The production wiring: the agent loop, the system's event log and token.
ServiceRunnerDeps defaultServiceRunnerDeps();

struct ExecuteResult {
  bool serviceSpecific = false;  // always false: the code is a plain exit code
  uint32_t exitCode = 0;
};

// The handler given to the service dispatcher.
struct service {
  options opts;
  ServiceRunnerDeps deps = defaultServiceRunnerDeps();

  // Called once by the dispatcher. Requests arrive in inbox; states leave
  // through status. Exit code 0 after a stop or shutdown request, 1 when the
  // agent loop ended by itself.
  ExecuteResult Execute(const std::vector<std::string>& args,
                        const std::shared_ptr<ServiceInbox>& inbox,
                        platform::ServiceStatusSink& status) const;
};

// "korvid 0.6.0 démarré (LocalSystem, elevated=true)"
std::string startEventText(bool elevated);

}  // namespace korvid::agent

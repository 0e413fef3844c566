#include "agent/service/service_runner.h"

#include <thread>

#include "agent/service/eventlog_writer.h"
#include "agent/loop.h"
#include "platform/process/process.h"
#include "platform/service/service_manager.h"

namespace korvid::agent {

namespace {
using platform::EventType;
using platform::ServiceStatus;
}  // namespace

ServiceRunnerDeps defaultServiceRunnerDeps() {
  ServiceRunnerDeps d;
  d.run = agent::run;
  d.openEventLog = [] { return platform::openEventLog(std::string(kServiceName)); };
  d.isElevated = platform::isElevated;
  return d;
}

std::string startEventText(bool elevated) {
  // The service is always installed without an account, so it runs as
  // LocalSystem; the token's elevation is what may differ.
  return std::string("korvid ") + KORVID_VERSION + " démarré (LocalSystem, elevated=" +
         (elevated ? "true" : "false") + ")";
}

ExecuteResult service::Execute(const std::vector<std::string>&,
                               const std::shared_ptr<ServiceInbox>& inbox,
                               platform::ServiceStatusSink& status) const {
  status.report({platform::kServiceStartPending, 0});

  // Without an event source the service runs all the same, silently.
  std::shared_ptr<platform::EventLog> eventLog;
  if (deps.openEventLog) {
    if (auto opened = deps.openEventLog()) eventLog = *opened;
  }
  const bool haveEventLog = eventLog != nullptr;
  auto writer = std::make_shared<EventlogWriter>(std::move(eventLog), Level::Warn);
  Logger logger(writer);

  ContextPtr ctx = Context::withCancel(Context::background());
  // The task holds its own references: after a stop that outlasts the limit it
  // finishes on its own and its result lands in the inbox nobody reads any more.
  std::thread([run = deps.run, ctx, logger, opts = opts, inbox] {
    inbox->loopEnded(run(ctx, logger, opts));
  }).detach();

  status.report({platform::kServiceRunning, platform::kAcceptStop | platform::kAcceptShutdown});
  if (haveEventLog)
    writer->event(EventType::Information, startEventText(deps.isElevated && deps.isElevated()));

  ExecuteResult result;
  for (;;) {
    ServiceInbox::Event ev = inbox->next();
    if (ev.request) {
      const platform::ServiceRequest& r = *ev.request;
      if (r.control == platform::kControlInterrogate) {
        status.report(r.current);
        continue;
      }
      if (r.control != platform::kControlStop && r.control != platform::kControlShutdown) continue;
      status.report({platform::kServiceStopPending, 0});
      ctx->cancel();
      inbox->waitLoopEnd(deps.stopLimit);
      result.exitCode = 0;
      break;
    }
    if (Error err = *ev.loopResult; err && haveEventLog)
      writer->event(EventType::Error, "korvid arrêté : " + err.text());
    ctx->cancel();
    result.exitCode = 1;
    break;
  }
  writer->close(kEventLogGrace);
  return result;
}

}  // namespace korvid::agent

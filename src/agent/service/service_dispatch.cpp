#include "agent/service/service_dispatch.h"

#include "agent/service/service_runner.h"
#include "platform/service/service_dispatch.h"

namespace korvid::agent {

namespace {

Error dispatch(const service& handler) {
  auto inbox = std::make_shared<ServiceInbox>();
  platform::ServiceCallbacks cb;
  cb.onRequest = [inbox](const platform::ServiceRequest& r) { inbox->request(r); };
  cb.run = [&handler, inbox](platform::ServiceStatusSink& status) {
    return handler.Execute({}, inbox, status).exitCode;
  };
  Error err = platform::runServiceDispatcher(std::string(kServiceName), std::move(cb));
  // A loop that outlived the stop limit must not meet the process's static
  // destructors: the service is reported stopped, so the process just ends.
  if (!err && !inbox->waitLoopEnd(Duration::zero())) platform::endProcessNow(0);
  return err;
}

}  // namespace

Error runServiceDispatcher(const options& opts) { return dispatch(service{opts}); }

Error runRefusedServiceDispatcher(const Error& why) {
  service handler{options{}};
  handler.deps.run = [why](const ContextPtr&, const Logger&, const options&) { return why; };
  return dispatch(handler);
}

}  // namespace korvid::agent

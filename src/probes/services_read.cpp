/*
 * Walks the service list and keeps the stopped services for judgeServices. Failing to open the
 * manager or to list the services fails the whole run, with the name of the step in front of the
 * error.
 */
#include "probes/services.h"

#include "probes/uptime.h"

namespace korvid::probes {

Result<ServicesFacts> ServicesReading::operator()(const ContextPtr& ctx) const {
  auto scm = open();
  if (!scm) return wrapf("OpenSCManager : ", scm.error());
  auto listed = (*scm)->enumServices();
  if (!listed) return wrapf("EnumServicesStatusEx : ", listed.error());

  ServicesFacts f;
  f.up = sinceBoot(tickCount64());
  for (const platform::ServiceEntry& e : *listed) {
    if (ctx->done()) break;
    // Skipped before queryConfig, so that only stopped services cost a configuration query.
    if (e.state != platform::kServiceStopped) continue;
    f.stopped.push_back({e, (*scm)->queryConfig(e.name)});
  }
  return f;
}

monitor::ProbePtr newServicesProbe(const monitor::ProbeDeps&, ServicesReading reading) {
  return makeProbe<ServicesFacts>(kServicesInfo, std::move(reading), judgeServices);
}

}  // namespace korvid::probes

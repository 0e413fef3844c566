/*
 * Separates automatic services that stopped for ordinary reasons from those that should be
 * running. Check walks the service manager's list, asks for the configuration of stopped entries
 * only and adds each verdict to a tally, which servicesChecks turns into the reported checks. A
 * manager that cannot be opened or listed gives a single Unknown check instead.
 */
#include "probes/probe_services.h"

#include "base/text.h"
#include "probes/probe_uptime.h"

namespace korvid::probes {

using monitor::Status;

bool updaterService(const std::string& name, const std::string& display) {
  if (name == "MapsBroker") return true;
  // One search covers both names, and the space between them keeps "update" from matching across
  // the join.
  return asciiLower(name + " " + display).find("update") != std::string::npos;
}

StoppedVerdict judgeStopped(const platform::ServiceEntry& e, const std::optional<platform::ServiceConfig>& cfg,
                            Duration up) {
  // This test comes first so that a manual or disabled service stays out of the total, even when
  // it is triggered or an updater.
  if (!cfg || cfg->startType != platform::kStartAutomatic) return StoppedVerdict::NotCounted;
  if (cfg->triggered) return StoppedVerdict::Normal;
  // A delayed service found stopped 10 minutes after boot is normal; at exactly 15 minutes the
  // grace is over and only the updater test can excuse it.
  if (cfg->delayed && up < kDelayedStartGrace) return StoppedVerdict::Normal;
  if (updaterService(e.name, e.display)) return StoppedVerdict::Normal;
  return StoppedVerdict::Abnormal;
}

std::vector<monitor::Check> servicesChecks(const StoppedTally& t) {
  const int abnormal = static_cast<int>(t.abnormal.size());
  std::vector<monitor::Check> out;
  out.reserve(t.abnormal.size() + 1);
  auto summary = monitor::mkCheck("services", "service", abnormal > 0 ? Status::Warn : Status::OK,
                                  std::to_string(abnormal) + " service(s) automatique(s) arrêté(s) sur anomalie");
  summary = monitor::withValue(std::move(summary), abnormal, "svc");
  // With five stopped services of which three are normal, the detail reads "5, dont 3 normaux"
  // beside a summary value of 2.
  out.push_back(monitor::with(std::move(summary), "stopped_auto_services",
                              std::to_string(t.total) + ", dont " + std::to_string(t.normal) +
                                  " normaux (déclencheurs, démarrage différé, updaters)"));
  for (const platform::ServiceEntry& e : t.abnormal) {
    out.push_back(monitor::with(monitor::mkCheck("service:" + e.name, "service", Status::Warn,
                                                 "service automatique arrêté : " + e.display),
                                "service", e.name));
  }
  return out;
}

std::vector<monitor::Check> ServicesProbe::Check(const ContextPtr& ctx) {
  auto scm = facts.open();
  if (!scm) return {monitor::mkCheck("services", "service", Status::Unknown, "OpenSCManager : " + scm.error().text())};
  auto listed = (*scm)->enumServices();
  if (!listed) {
    return {monitor::mkCheck("services", "service", Status::Unknown,
                             "EnumServicesStatusEx : " + listed.error().text())};
  }
  // Read once, so the whole list is judged against the same uptime.
  const Duration up = sinceBoot(facts.tickCount64());

  StoppedTally tally;
  for (const platform::ServiceEntry& e : *listed) {
    // A run cut short reports what it saw so far.
    if (ctx->done()) break;
    if (e.state != platform::kServiceStopped) continue;
    switch (judgeStopped(e, (*scm)->queryConfig(e.name), up)) {
      case StoppedVerdict::NotCounted: break;
      case StoppedVerdict::Normal: ++tally.total, ++tally.normal; break;
      case StoppedVerdict::Abnormal: ++tally.total, tally.abnormal.push_back(e); break;
    }
  }
  return servicesChecks(tally);
}

}  // namespace korvid::probes

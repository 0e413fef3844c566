/*
 * Sorts stopped services into uncounted, normal and abnormal, and builds the checks from that.
 * judgeServices calls judgeStopped for each service, which asks updaterService last, once the
 * start configuration has given no ordinary reason.
 */
#include "probes/services.h"

#include "base/text.h"

namespace korvid::probes {

using monitor::Status;

bool updaterService(const std::string& name, const std::string& display) {
  if (name == "MapsBroker") return true;
  // The space keeps a match from spanning both texts: "Backup" and "Dateline" do not combine into
  // "update".
  return asciiLower(name + " " + display).find("update") != std::string::npos;
}

StoppedVerdict judgeStopped(const platform::ServiceEntry& e, const std::optional<platform::ServiceConfig>& cfg,
                            Duration up) {
  // The test for a missing configuration comes first because the lines below read through cfg.
  if (!cfg || cfg->startType != platform::kStartAutomatic) return StoppedVerdict::NotCounted;
  if (cfg->triggered) return StoppedVerdict::Normal;
  // The comparison is strict: once up reaches the grace, a delayed start no longer excuses the
  // service.
  if (cfg->delayed && up < defaults::kServicesDelayedStartGrace) return StoppedVerdict::Normal;
  if (updaterService(e.name, e.display)) return StoppedVerdict::Normal;
  return StoppedVerdict::Abnormal;
}

std::vector<monitor::Check> judgeServices(const ServicesFacts& f) {
  int total = 0;   // stopped automatic services
  int normal = 0;  // of which stopped for an ordinary reason
  std::vector<const platform::ServiceEntry*> abnormal;
  // s must stay a reference: abnormal keeps pointers into f.stopped, which a copy per turn would
  // leave dangling.
  for (const StoppedService& s : f.stopped) {
    switch (judgeStopped(s.entry, s.config, f.up)) {
      case StoppedVerdict::NotCounted: break;
      case StoppedVerdict::Normal: ++total, ++normal; break;
      case StoppedVerdict::Abnormal: ++total, abnormal.push_back(&s.entry); break;
    }
  }

  const std::string& type = kServicesInfo.Type;
  std::vector<monitor::Check> out;
  out.reserve(abnormal.size() + 1);
  const int count = static_cast<int>(abnormal.size());
  // With five stopped automatic services, three of them normal, the value is 2 and the detail
  // reads "5, dont 3 normaux".
  auto summary = monitor::mkCheck(kServicesInfo.ID, type, count > 0 ? Status::Warn : Status::OK,
                                  std::to_string(count) + " service(s) automatique(s) arrêté(s) sur anomalie");
  summary = monitor::withValue(std::move(summary), count, "svc");
  out.push_back(monitor::with(std::move(summary), "stopped_auto_services",
                              std::to_string(total) + ", dont " + std::to_string(normal) +
                                  " normaux (déclencheurs, démarrage différé, updaters)"));
  for (const platform::ServiceEntry* e : abnormal) {
    out.push_back(monitor::with(
        monitor::mkCheck("service:" + e->name, type, Status::Warn, "service automatique arrêté : " + e->display),
        "service", e->name));
  }
  return out;
}

}  // namespace korvid::probes

// Automatic services that are stopped when they should run. Services that stop
// in the ordinary course of things (trigger-started ones, updaters that run and
// exit, delayed starts shortly after boot) are counted as normal and kept out of
// the alarm.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/check.h"
#include "platform/restarts.h"
#include "platform/services.h"

namespace korvid::probes {

// Where the probe reads the services and the time since boot; tests script both.
struct ServicesFacts {
  std::function<Result<std::unique_ptr<platform::ServiceManagerView>>()> open = platform::openServiceManager;
  std::function<uint64_t()> tickCount64 = platform::tickCount64;
};

// A delayed automatic start may still be waiting its turn this long after boot.
inline constexpr Duration kDelayedStartGrace = std::chrono::minutes(15);

// Services that run and exit on their own: "MapsBroker" (exactly), and every
// service whose name or display name says "update" in any letter case.
bool updaterService(const std::string& name, const std::string& display);

enum class StoppedVerdict {
  NotCounted,  // not an automatic service, or its configuration is unreadable
  Normal,      // stopped for an ordinary reason
  Abnormal,    // should be running
};

// How a stopped service with this configuration (nothing when unreadable) is
// counted, the system being up for `up`.
StoppedVerdict judgeStopped(const platform::ServiceEntry& e, const std::optional<platform::ServiceConfig>& cfg,
                            Duration up);

// The tally of one walk over the service list.
struct StoppedTally {
  int total = 0;   // stopped automatic services
  int normal = 0;  // of which stopped for an ordinary reason
  std::vector<platform::ServiceEntry> abnormal;  // in list order
};

// The summary check first, then one warn check per abnormal service.
std::vector<monitor::Check> servicesChecks(const StoppedTally& t);

class ServicesProbe : public monitor::Probe {
 public:
  ServicesFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "services"; }
  std::string Type() const override { return "service"; }
  std::optional<Duration> Interval() const override { return 60s; }
};

}  // namespace korvid::probes

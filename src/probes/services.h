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

#include "monitor/probe.h"
#include "platform/service/services.h"
#include "platform/system/machine.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kServicesInfo{"services", "service", defaults::kServicesInterval};

// A stopped service and its start configuration (nothing when unreadable).
struct StoppedService {
  platform::ServiceEntry entry;
  std::optional<platform::ServiceConfig> config;
};

// The stopped services of one walk over the service list, in list order, and
// the time since boot.
struct ServicesFacts {
  std::vector<StoppedService> stopped;
  Duration up{};
};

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

// The summary check first, then one warn check per abnormal service.
std::vector<monitor::Check> judgeServices(const ServicesFacts& facts);

// Where the probe reads the services and the time since boot; tests script both.
struct ServicesReading {
  std::function<Result<std::unique_ptr<platform::ServiceManagerView>>()> open = platform::openServiceManager;
  std::function<uint64_t()> tickCount64 = platform::tickCount64;

  // A walk cut short by ctx keeps what it saw so far.
  Result<ServicesFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newServicesProbe(const monitor::ProbeDeps& deps, ServicesReading reading = {});

}  // namespace korvid::probes

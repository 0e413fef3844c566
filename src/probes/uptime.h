// How long the system has been running, with a warning just after a restart.
#pragma once

#include <cstdint>
#include <functional>

#include "monitor/probe.h"
#include "platform/system/machine.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kUptimeInfo{"uptime", "uptime", defaults::kUptimeInterval};

// The time since boot and the instant it was read at.
struct UptimeFacts {
  Duration up{};
  Instant now;
};

// A millisecond count since boot as a duration, saturating where nanoseconds
// stop fitting (after 292 years).
Duration sinceBoot(uint64_t ms);

// One "uptime" check: ok, or warn when the system is up for less than recentWarn.
std::vector<monitor::Check> judgeUptime(const UptimeFacts& facts, Duration recentWarn);

// Where the time since boot and the clock are read; tests script both.
struct UptimeReading {
  std::function<uint64_t()> tickCount64 = platform::tickCount64;
  std::function<Instant()> now = [] { return Instant::now(); };

  Result<UptimeFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newUptimeProbe(const monitor::ProbeDeps& deps, UptimeReading reading = {});

}  // namespace korvid::probes

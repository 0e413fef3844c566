// How long the system has been running, with a warning just after a restart.
#pragma once

#include <cstdint>
#include <functional>

#include "monitor/check.h"
#include "platform/restarts.h"

namespace korvid::probes {

// Where the probe reads the time since boot and the clock; tests script both.
struct UptimeFacts {
  std::function<uint64_t()> tickCount64 = platform::tickCount64;
  std::function<Instant()> now = [] { return Instant::now(); };
};

// A millisecond count since boot as a duration, saturating where nanoseconds
// stop fitting (after 292 years).
Duration sinceBoot(uint64_t ms);

// The uptime check for a system up for `up` as seen at `now`: ok, or warn when
// up is below recentWarn.
monitor::Check judgeUptime(Duration up, Instant now, Duration recentWarn);

class UptimeProbe : public monitor::Probe {
 public:
  Duration RecentWarn = std::chrono::minutes(15);

  UptimeFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "uptime"; }
  std::string Type() const override { return "uptime"; }
  std::optional<Duration> Interval() const override { return 60s; }
};

}  // namespace korvid::probes

/*
 * Feeds the uptime probe: a reading pairs the platform's tick count, passed through sinceBoot,
 * with the current instant, and judgeUptime rates that pair.
 */
#include "probes/uptime.h"

namespace korvid::probes {

Result<UptimeFacts> UptimeReading::operator()(const ContextPtr&) const {
  return UptimeFacts{sinceBoot(tickCount64()), now()};
}

monitor::ProbePtr newUptimeProbe(const monitor::ProbeDeps&, UptimeReading reading) {
  return makeProbe<UptimeFacts>(kUptimeInfo, std::move(reading), [](const UptimeFacts& f) {
    return judgeUptime(f, defaults::kUptimeRecentWarn);
  });
}

}  // namespace korvid::probes

/*
 * Converts the pushed form into plain overlay values without touching the module: optional maps
 * that are absent add nothing, and a null path list becomes an empty one.
 */
#include "link/config_overlay.h"

#include <algorithm>
#include <limits>

namespace korvid::link {

monitor::Overlay overlayOf(const AgentConfig& c) {
  monitor::Overlay o;
  o.Version = c.Version;
  if (c.Thresholds) o.Thresholds = *c.Thresholds;
  o.Disabled = c.Disabled;
  if (c.Intervals) {
    // Seconds beyond what a nanosecond duration holds mean "practically never".
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000;
    // Zero and negative seconds keep their entry, as a zero duration.
    for (const auto& [id, secs] : *c.Intervals)
      o.Intervals[id] = secs <= 0 ? Duration(0) : Duration(std::chrono::seconds(std::min(secs, kMaxSeconds)));
  }
  for (const auto& [site, list] : c.SitePaths) o.SitePaths[site] = list.value_or(std::vector<std::string>{});
  return o;
}

}  // namespace korvid::link

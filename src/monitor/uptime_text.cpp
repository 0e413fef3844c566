#include "monitor/uptime_text.h"

#include <chrono>

namespace korvid::monitor {

std::string formatUptime(Duration d) {
  if (d < Duration::zero()) {
    // The most negative count has no positive twin; a nanosecond is nothing here.
    return "-" + formatUptime(d == Duration::min() ? Duration::max() : -d);
  }
  const int64_t hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  const int64_t days = hours / 24, h = hours % 24;
  const int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count() % 60;
  if (days > 0) return std::to_string(days) + " j " + std::to_string(h) + " h";
  if (h >= 1) return std::to_string(h) + " h " + std::to_string(minutes) + " min";
  return std::to_string(minutes) + " min";
}

}  // namespace korvid::monitor

#include "probes/format_uptime.h"

#include <chrono>

namespace korvid::probes {

std::string formatUptime(Duration d) {
  // Truncation towards zero keeps a negative age (a time stamp in the future)
  // readable: every part carries the sign.
  int64_t hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  int64_t days = hours / 24, h = hours % 24;
  int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count() % 60;
  if (days > 0) return std::to_string(days) + " j " + std::to_string(h) + " h";
  if (h >= 1) return std::to_string(h) + " h " + std::to_string(minutes) + " min";
  return std::to_string(minutes) + " min";
}

}  // namespace korvid::probes

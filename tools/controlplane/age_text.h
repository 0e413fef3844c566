// How long ago a report came, as the pages show it, and whether that is late.
#pragma once

#include <cstdint>
#include <string>

namespace korvid::cp {

// "12 s", "5 min", "3 h", "2 d"; "0 s" for a time ahead of now.
std::string ageText(int64_t ageMs);

// A machine is late once three of its report intervals passed without a report.
inline bool isLate(int64_t ageMs, int64_t intervalSeconds) { return ageMs > 3 * intervalSeconds * 1000; }

}  // namespace korvid::cp

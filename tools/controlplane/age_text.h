// Times as the pages show them: how long ago a report came, whether that is
// late, and a stored time stamp in a short form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvid::cp {

// "12 s", "5 min", "3 h", "2 d"; "0 s" for a time ahead of now.
std::string ageText(int64_t ageMs);

// A machine is late once three of its report intervals passed without a report.
inline bool isLate(int64_t ageMs, int64_t intervalSeconds) { return ageMs > 3 * intervalSeconds * 1000; }

// "2026-12-15 12:44:58 UTC" for a stored UTC time stamp; other text as it is.
std::string shortTime(std::string_view rfc3339Utc);

}  // namespace korvid::cp

// Durations are signed 64-bit nanosecond counts; this file holds their one text
// form (10s, 1m30s, 1.5µs) and the command line's duration syntax.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvid {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// a + b and a - b, held at the largest or smallest duration instead of
// overflowing.
Duration saturatingAdd(Duration a, Duration b);
Duration saturatingSub(Duration a, Duration b);

// Whole milliseconds, as stored times and wire fields count them.
inline int64_t toMillis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The duration text used in every message and log attribute.
std::string formatDuration(Duration d);

// Reads a decimal number with a unit (ns, us, µs, ms, s, m, h), units combinable
// ("1m30s", "-1.5h", "0"); nothing on a malformed text or overflow.
std::optional<Duration> parseDuration(std::string_view text);

}  // namespace korvid

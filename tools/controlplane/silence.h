// When a machine counts as silent: three of its report intervals went by
// without a report. The fleet page shows it and the alert watcher announces it
// by the same rule.
#pragma once

#include <cstdint>

#include "report_summary.h"

namespace korvid::cp {

// The page's name for the status of a machine that stopped reporting.
inline constexpr const char* kSilentText = "silencieux";

// How long a machine reporting every intervalSeconds may stay quiet; a fixed
// thresholdMs (for tests and operators who want it) replaces the rule when set.
inline int64_t silentAfterMs(int64_t intervalSeconds, int64_t thresholdMs = 0) {
  if (thresholdMs > 0) return thresholdMs;
  return 3 * (intervalSeconds > 0 ? intervalSeconds : kDefaultReportSeconds) * 1000;
}

inline bool isSilent(int64_t ageMs, int64_t intervalSeconds, int64_t thresholdMs = 0) {
  return ageMs > silentAfterMs(intervalSeconds, thresholdMs);
}

}  // namespace korvid::cp

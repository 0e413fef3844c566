// What changed on a machine, as its page shows it: the timeline of each
// check's status, the checks no longer reported (hidden by the pushed
// configuration or gone), and the difference between the last two reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check_history.h"
#include "link/push.h"
#include "monitor/filter.h"

namespace korvid::cp {

// Changes shown per check on the page; the rest are counted.
inline constexpr size_t kTimelinePerCheck = 20;
// Changes read for one page.
inline constexpr size_t kTimelineRead = 5000;
// Differences listed between two reports.
inline constexpr size_t kMaxDifferences = 200;

// changes: ordered by check, the latest first (as Storage::checkChanges gives them).
std::string timelineView(const std::vector<CheckChange>& changes, int64_t sinceMs);

// The checks whose state is absent; hidden: the pushed configuration's patterns.
std::string absentChecksView(const std::vector<CheckState>& states, const monitor::Filter& hidden);

// What differs between the previous report and the latest.
std::string reportDifferenceView(const link::Report& previous, const link::Report& latest);

}  // namespace korvid::cp

// The worst status of a machine over the last day, drawn as a strip of bars
// (one per quarter hour, as high and as coloured as the worst report in it).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvid::cp {

inline constexpr int64_t kChartSpanMs = 24LL * 3600 * 1000;
inline constexpr int kChartBars = 96;

// points: (received ms, worst status), any order; those outside the day
// before nowMs are left out. An inline SVG with its axis labels.
std::string statusChart(const std::vector<std::pair<int64_t, int>>& points, int64_t nowMs);

}  // namespace korvid::cp

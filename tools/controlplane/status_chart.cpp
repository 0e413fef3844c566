/*
 * Sorts the points into quarter-hour slots, keeping the highest status of each, then writes one
 * SVG rectangle per slot that has a report.
 */
#include "status_chart.h"

#include <algorithm>
#include <array>

#include "page_layout.h"

namespace korvid::cp {

namespace {

// Indexed by status, 0 to 3.
constexpr std::array<const char*, 4> kColours = {"#00a32a", "#787c82", "#dba617", "#d63638"};
constexpr int kBarWidth = 10;
constexpr int kHeight = 60;

}  // namespace

std::string statusChart(const std::vector<std::pair<int64_t, int>>& points, int64_t nowMs) {
  std::array<int, kChartBars> worst;
  worst.fill(-1);  // no report in that quarter hour
  const int64_t start = nowMs - kChartSpanMs;
  for (const auto& [ms, status] : points) {
    if (ms < start || ms > nowMs) continue;
    // An offset of 900000 ms gives 900000 * 96 / 86400000 = bar 1. A point at exactly nowMs gives
    // 96, which the min brings back to 95.
    const auto bar = std::min<int64_t>((ms - start) * kChartBars / kChartSpanMs, kChartBars - 1);
    worst[bar] = std::max(worst[bar], std::clamp(status, 0, 3));
  }
  std::string out = "<svg class=\"chart\" role=\"img\" aria-label=\"worst status over the last day\" viewBox=\"0 0 " +
                    std::to_string(kChartBars * kBarWidth) + " " + std::to_string(kHeight) +
                    "\" preserveAspectRatio=\"none\">";
  for (int i = 0; i < kChartBars; ++i) {
    if (worst[i] < 0) continue;
    // Adding 1 keeps status 0 visible: heights run 15, 30, 45, 60.
    const int h = (worst[i] + 1) * kHeight / 4;
    // SVG's y grows downwards, so a bar of height 15 starts at 45 to stand on the bottom edge.
    out += "<rect x=\"" + std::to_string(i * kBarWidth) + "\" y=\"" + std::to_string(kHeight - h) + "\" width=\"" +
           std::to_string(kBarWidth - 1) + "\" height=\"" + std::to_string(h) + "\" fill=\"" + kColours[worst[i]] +
           "\"><title>" + statusText(worst[i]) + "</title></rect>";
  }
  out += "</svg><div class=\"axis\"><span>24 h ago</span><span>12 h ago</span><span>now</span></div>";
  return out;
}

}  // namespace korvid::cp

// What a pushed configuration lays over the command line's monitoring options,
// already decoded: the module applies it to its own thresholds, filter and
// runner through Module::ApplyConfig.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/duration.h"
#include "monitor/config.h"

namespace korvid::monitor {

struct Overlay {
  std::string Version;
  ThresholdMap Thresholds;            // each replaces the command line's rule for its pattern
  std::vector<std::string> Disabled;  // added to the command line's patterns
  // Probe ID → cadence. A probe named with zero or less keeps the cadence in
  // force, yet counts as named.
  std::map<std::string, Duration> Intervals;
  std::map<std::string, std::vector<std::string>> SitePaths;  // site → its paths
};

}  // namespace korvid::monitor

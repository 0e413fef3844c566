// The pure parts of applying a pushed configuration: which threshold patterns
// changed between the rules in force and the new ones, so that only the probes
// whose checks they touch are run again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "monitor/config.h"

namespace korvid::monitor {

// Both absent, or both present and numerically equal; a not-a-number bound
// equals nothing, itself included.
bool sameBound(const std::optional<double>& a, const std::optional<double>& b);

// The patterns added, changed (a warn or crit bound not the same) or dropped
// between the two rule sets, sorted in ascending byte order.
std::vector<std::string> changedPatterns(const ThresholdMap& old,
                                         const ThresholdMap& next);

}  // namespace korvid::monitor

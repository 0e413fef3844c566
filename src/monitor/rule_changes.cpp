/*
 * Compares two rule maps by their bounds, one pass finding added or changed patterns and a second
 * the dropped ones.
 */
#include "monitor/rule_changes.h"

#include <algorithm>

namespace korvid::monitor {

bool sameBound(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;  // NaN compares unequal to everything
}

std::vector<std::string> changedPatterns(const ThresholdMap& old,
                                         const ThresholdMap& next) {
  std::vector<std::string> out;
  for (const auto& [pattern, rule] : next) {
    auto it = old.find(pattern);
    if (it == old.end() || !sameBound(it->second.Warn, rule.Warn) ||
        !sameBound(it->second.Crit, rule.Crit))
      out.push_back(pattern);
  }
  for (const auto& [pattern, rule] : old)
    if (!next.contains(pattern)) out.push_back(pattern);
  // Dropped patterns are appended last, so old {a} and next {b} gather b, a; sorting gives a, b.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvid::monitor

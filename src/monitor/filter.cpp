/*
 * Builds a filter from configured patterns and drops the checks whose identifiers match any of
 * them under matchGlob.
 */
#include "monitor/filter.h"

#include "base/text.h"
#include "monitor/glob.h"

namespace korvid::monitor {

Filter NewFilter(const std::vector<std::string>& entries) {
  Filter f;
  for (const auto& e : entries) {
    std::string_view p = trimSpace(e);
    // emplace_back copies the trimmed bytes into a string of its own, so the filter does not
    // depend on entries afterwards.
    if (!p.empty()) f.disabled.emplace_back(p);
  }
  return f;
}

bool Filter::matches(std::string_view id) const {
  for (const auto& p : disabled)
    if (matchGlob(p, id)) return true;
  return false;
}

std::vector<Check> Filter::Apply(std::vector<Check> checks) const {
  if (disabled.empty()) return checks;
  std::vector<Check> kept;
  kept.reserve(checks.size());
  for (auto& c : checks)
    if (!matches(c.ID)) kept.push_back(std::move(c));
  return kept;
}

}  // namespace korvid::monitor

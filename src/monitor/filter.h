// The disabled patterns: a pattern that matches a probe's identifier stops the
// probe, one that matches a check's identifier drops the check. A filter is
// never changed once built; a new configuration builds a new one and swaps the
// shared pointer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/check.h"

namespace korvid::monitor {

class Filter {
 public:
  Filter() = default;  // no pattern: everything enabled

  bool ProbeEnabled(std::string_view probeID) const { return !matches(probeID); }
  bool CheckEnabled(std::string_view checkID) const { return !matches(checkID); }

  // The checks whose identifiers match no pattern, in their order; the list
  // itself when there is no pattern at all.
  std::vector<Check> Apply(std::vector<Check> checks) const;

  // The patterns, trimmed, none empty, in the order given.
  const std::vector<std::string>& Disabled() const { return disabled; }

 private:
  friend Filter NewFilter(const std::vector<std::string>& entries);
  bool matches(std::string_view id) const;

  std::vector<std::string> disabled;
};

using FilterPtr = std::shared_ptr<const Filter>;

// Entries trimmed of white space; blank entries dropped; order kept.
Filter NewFilter(const std::vector<std::string>& entries);

}  // namespace korvid::monitor

// One threshold rule's bounds: a warn bound, a crit bound, either, both or none.
#pragma once

#include <optional>

namespace korvid::monitor {

// A rule with neither bound still takes part in matching (it then gives the
// probe's own defaults).
struct Threshold {
  std::optional<double> Warn;  // "warn", left out when absent
  std::optional<double> Crit;  // "crit", left out when absent

  friend bool operator==(const Threshold&, const Threshold&) = default;
};

}  // namespace korvid::monitor

// One threshold rule's bounds: a warn bound, a crit bound, either, both or none.
#pragma once

#include <optional>

namespace korvid::monitor {

struct Threshold {
  std::optional<double> Warn, Crit;
};

}  // namespace korvid::monitor

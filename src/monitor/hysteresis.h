// Hysteresis holds back alarms: a check that turns crit is reported warn until
// it has been crit for K results in a row, unless it carries the immediate mark
// (detail "immediate" = "true"). It never softens ok, unknown or warn and never
// raises anything.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/check.h"

namespace korvid::monitor {

class Hysteresis {
 public:
  explicit Hysteresis(int k) : K(k < 1 ? 1 : k) {}
  Hysteresis(const Hysteresis&) = delete;
  Hysteresis& operator=(const Hysteresis&) = delete;

  // The status to report for this result of the check.
  Status Apply(const std::string& id, Status s, bool immediate);
  // Replaces each check's status by Apply's answer, in place; returns the list.
  std::vector<Check>& Filter(std::vector<Check>& checks);

  const int K;  // crit results in a row needed before crit is reported; at least 1

 private:
  std::mutex mu;
  // Crit results in a row of each check that is currently crit. A check that
  // stops appearing keeps its streak: the set of check IDs is small and fixed.
  std::map<std::string, int> streak;
};

using HysteresisPtr = std::shared_ptr<Hysteresis>;

// K raised to 1 when lower, no streaks.
HysteresisPtr NewHysteresis(int k);

// The check with the detail "immediate" set to "true", so it passes hysteresis at once.
Check immediate(Check c);
// Whether the check carries that mark, exactly "true".
bool isImmediate(const Check& c);

}  // namespace korvid::monitor

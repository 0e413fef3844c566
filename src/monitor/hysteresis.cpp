#include "monitor/hysteresis.h"

namespace korvid::monitor {

HysteresisPtr NewHysteresis(int k) { return std::make_shared<Hysteresis>(k); }

Status Hysteresis::Apply(const std::string& id, Status s, bool immediate) {
  std::lock_guard lock(mu);
  if (s != Status::Crit) {
    streak.erase(id);
    return s;
  }
  int& n = streak[id];
  // An immediate crit counts as a full streak, so the check stays crit until it leaves crit.
  if (immediate) {
    n = K;
    return Status::Crit;
  }
  if (n < K) ++n;  // capped at K: nothing beyond it changes the answer
  return n < K ? Status::Warn : Status::Crit;
}

std::vector<Check>& Hysteresis::Filter(std::vector<Check>& checks) {
  for (auto& c : checks) c.status = Apply(c.ID, c.status, isImmediate(c));
  return checks;
}

Check immediate(Check c) { return with(std::move(c), "immediate", "true"); }

bool isImmediate(const Check& c) {
  if (!c.Detail) return false;
  auto it = c.Detail->find("immediate");
  return it != c.Detail->end() && it->second == "true";
}

}  // namespace korvid::monitor

/*
 * Tests each marker with present and gathers the reasons of those that exist, which judgeReboot
 * then turns into the check.
 */
#include "probes/reboot.h"

namespace korvid::probes {

Result<RebootFacts> RebootReading::operator()(const ContextPtr&) const {
  RebootFacts f;
  for (const RestartMarker& m : markers)
    if (present(m.where)) f.reasons.push_back(m.reason);
  return f;
}

monitor::ProbePtr newRebootProbe(const monitor::ProbeDeps&, RebootReading reading) {
  return makeProbe<RebootFacts>(kRebootInfo, std::move(reading), judgeReboot);
}

}  // namespace korvid::probes

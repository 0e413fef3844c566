/*
 * Asks WMI for the physical disks and collects them for judgeSmart. Missing elevation and a failed
 * query travel inside the facts, so the run itself still succeeds and the judgement words the
 * reason.
 */
#include "probes/smart.h"

namespace korvid::probes {
namespace {

constexpr const char* kNamespace = "ROOT\\Microsoft\\Windows\\Storage";
constexpr const char* kQuery = "SELECT FriendlyName, HealthStatus FROM MSFT_PhysicalDisk";

}  // namespace

Result<SmartFacts> SmartReading::operator()(const ContextPtr&) const {
  SmartFacts f;
  f.elevated = elevated();
  if (!f.elevated) return f;
  f.err = wmiEach(kNamespace, kQuery, [&](const platform::WmiObject& o) {
    // Objects past the bound are still counted: with maxDisks at 2 and five objects, two are read
    // and unread ends at 3.
    if (f.disks.size() < maxDisks)
      f.disks.push_back(readDisk(o));
    else
      ++f.unread;
  });
  return f;
}

monitor::ProbePtr newSmartProbe(const monitor::ProbeDeps&, SmartReading reading) {
  return makeProbe<SmartFacts>(kSmartInfo, std::move(reading), judgeSmart);
}

}  // namespace korvid::probes

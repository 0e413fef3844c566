#include "probes/cpu.h"

namespace korvid::probes {

Result<CPUFacts> CPUReading::operator()(const ContextPtr& ctx) const {
  auto first = sample();
  if (!first) return wrapf("GetSystemTimes : ", first.error());
  // A budget that runs out ends the wait at once, and no second sample is taken.
  if (ctx->waitFor(window)) return wrapf("mesure interrompue : ", ctx->err());
  auto second = sample();
  if (!second) return wrapf("GetSystemTimes : ", second.error());
  return CPUFacts{*first, *second, window};
}

monitor::ProbePtr newCPUProbe(const monitor::ProbeDeps& deps, CPUReading reading) {
  return makeProbe<CPUFacts>(kCPUInfo, std::move(reading),
                             [bounds = cpuBounds(deps.thr)](const CPUFacts& f) {
                               return judgeCPU(f, bounds);
                             });
}

}  // namespace korvid::probes

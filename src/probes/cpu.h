// Processor load over a short window: two samples of the system's processor
// times, and the idle share between them.
#pragma once

#include <functional>

#include "monitor/probe.h"
#include "platform/system/system.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kCPUInfo{"cpu", "cpu", defaults::kCPUInterval};

inline Bounds cpuBounds(monitor::ThresholdsPtr thr = nullptr) {
  return {defaults::kCPUWarnPct, defaults::kCPUCritPct, std::move(thr)};
}

// Two samples taken window apart.
struct CPUFacts {
  platform::SystemTimes first, second;
  Duration window{};
};

// One "cpu" check: the busy share between the samples, judged against the bounds.
std::vector<monitor::Check> judgeCPU(const CPUFacts& facts, const Bounds& bounds);

// Both samples belong to one run, so the reading covers the last window and
// never the time since an earlier run. Tests script the samples.
struct CPUReading {
  std::function<Result<platform::SystemTimes>()> sample = platform::systemTimes;
  Duration window = defaults::kCPUWindow;

  Result<CPUFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newCPUProbe(const monitor::ProbeDeps& deps, CPUReading reading = {});

}  // namespace korvid::probes

// Memory pressure: physical memory in use and commit charge against the commit
// limit, from one reading of the system's memory status.
#pragma once

#include <functional>

#include "monitor/probe.h"
#include "platform/system/system.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kMemInfo{"mem", "mem", defaults::kMemInterval};

// The bounds of both checks, mem:physical and mem:commit.
inline Bounds memBounds(monitor::ThresholdsPtr thr = nullptr) {
  return {defaults::kMemWarnPct, defaults::kMemCritPct, std::move(thr)};
}

// "mem:physical", then "mem:commit" when the system reports a commit limit.
std::vector<monitor::Check> judgeMem(const platform::MemoryStatus& m, const Bounds& bounds);

// One reading of the memory status; tests script the answer.
struct MemReading {
  std::function<Result<platform::MemoryStatus>()> read = platform::memoryStatus;

  Result<platform::MemoryStatus> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newMemProbe(const monitor::ProbeDeps& deps, MemReading reading = {});

}  // namespace korvid::probes

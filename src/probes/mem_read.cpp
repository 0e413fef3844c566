/*
 * Wraps a memory reading as a probe: a failed reading is wrapped with the system call's name, and
 * the judgement's bounds are computed once, at construction.
 */
#include "probes/mem.h"

namespace korvid::probes {

Result<platform::MemoryStatus> MemReading::operator()(const ContextPtr&) const {
  auto got = read();
  if (!got) return wrapf("GlobalMemoryStatusEx : ", got.error());
  return got;
}

monitor::ProbePtr newMemProbe(const monitor::ProbeDeps& deps, MemReading reading) {
  return makeProbe<platform::MemoryStatus>(
      kMemInfo, std::move(reading),
      [bounds = memBounds(deps.thr)](const platform::MemoryStatus& m) { return judgeMem(m, bounds); });
}

}  // namespace korvid::probes

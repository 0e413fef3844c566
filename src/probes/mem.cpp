/*
 * Turns one memory status into one or two checks, physical load first and then commit charge, both
 * judged by the same bounds unless a threshold rule names one of them.
 */
#include "probes/mem.h"

#include "base/text.h"

namespace korvid::probes {

using monitor::humanBytes;

std::vector<monitor::Check> judgeMem(const platform::MemoryStatus& m, const Bounds& bounds) {
  double phys = static_cast<double>(m.MemoryLoad);
  std::vector<monitor::Check> out;
  out.push_back(monitor::withValue(
      monitor::mkCheck("mem:physical", kMemInfo.Type, bounds.level("mem:physical", phys),
                       "mémoire physique : " + fixed(phys, 0) + " % utilisée (" +
                           humanBytes(m.AvailPhys) + " libres sur " + humanBytes(m.TotalPhys) +
                           ")"),
      phys, "%"));
  // A system that reports no commit limit has no commit charge to judge.
  if (m.TotalPageFile == 0) return out;

  // The early return above keeps this divisor from being zero. With a limit of 16 GiB and 4 GiB
  // available, 12 * 100 / 16 gives 75. The level is judged on the unrounded value, while the
  // message shows no decimals.
  double commit = static_cast<double>(m.TotalPageFile - m.AvailPageFile) * 100 /
                  static_cast<double>(m.TotalPageFile);
  out.push_back(monitor::withValue(
      monitor::mkCheck("mem:commit", kMemInfo.Type, bounds.level("mem:commit", commit),
                       "commit : " + fixed(commit, 0) + " % utilisé (" +
                           humanBytes(m.AvailPageFile) + " libres sur " +
                           humanBytes(m.TotalPageFile) + ", physique + pagefile)"),
      commit, "%"));
  return out;
}

}  // namespace korvid::probes

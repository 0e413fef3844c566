/*
 * Judges physical memory and commit charge from one memory status, so both checks describe the
 * same reading. A failed reading gives a single Unknown check under the plain id "mem"; otherwise
 * physical memory comes first.
 */
#include "probes/probe_mem.h"

#include "base/text.h"

namespace korvid::probes {

using monitor::humanBytes;

std::vector<monitor::Check> MemProbe::Check(const ContextPtr&) {
  auto got = facts.read();
  if (!got) {
    return {monitor::mkCheck("mem", "mem", monitor::Status::Unknown,
                             "GlobalMemoryStatusEx : " + got.error().text())};
  }
  const platform::MemoryStatus& m = *got;

  // The system supplies this value as a ready percentage, whereas the commit share has to be
  // computed.
  double phys = static_cast<double>(m.MemoryLoad);
  std::vector<monitor::Check> out;
  out.push_back(monitor::withValue(
      monitor::mkCheck("mem:physical", "mem", monitor::Level(Thr, "mem:physical", phys, WarnPct, CritPct),
                       "mémoire physique : " + fixed(phys, 0) + " % utilisée (" +
                           humanBytes(m.AvailPhys) + " libres sur " + humanBytes(m.TotalPhys) +
                           ")"),
      phys, "%"));
  // A system that reports no commit limit has no commit charge to judge.
  if (m.TotalPageFile == 0) return out;

  // A limit of 16 GB with 4 GB available gives 12 * 100 / 16 = 75, below the default WarnPct of
  // 85.
  double commit = static_cast<double>(m.TotalPageFile - m.AvailPageFile) * 100 /
                  static_cast<double>(m.TotalPageFile);
  out.push_back(monitor::withValue(
      monitor::mkCheck("mem:commit", "mem", monitor::Level(Thr, "mem:commit", commit, WarnPct, CritPct),
                       "commit : " + fixed(commit, 0) + " % utilisé (" +
                           humanBytes(m.AvailPageFile) + " libres sur " +
                           humanBytes(m.TotalPageFile) + ", physique + pagefile)"),
      commit, "%"));
  return out;
}

}  // namespace korvid::probes

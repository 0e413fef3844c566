#include "probes/cpu.h"

#include "base/text.h"

namespace korvid::probes {

std::vector<monitor::Check> judgeCPU(const CPUFacts& f, const Bounds& bounds) {
  // Unsigned differences stay right across a counter wrap.
  uint64_t idle = f.second.idle - f.first.idle;
  uint64_t total = (f.second.kernel - f.first.kernel) + (f.second.user - f.first.user);
  if (total == 0)
    return {monitor::mkCheck(kCPUInfo.ID, kCPUInfo.Type, monitor::Status::Unknown,
                             "intervalle de mesure nul")};

  double busy = (1 - static_cast<double>(idle) / static_cast<double>(total)) * 100;
  if (busy < 0) busy = 0;  // idle counted past the total: a counter anomaly
  return {monitor::withValue(
      monitor::mkCheck("cpu", kCPUInfo.Type, bounds.level("cpu", busy),
                       "CPU : " + fixed(busy, 0) + " % occupé (fenêtre de " +
                           formatDuration(f.window) + ")"),
      busy, "%")};
}

}  // namespace korvid::probes

#include "probes/probe_cpu.h"

#include "base/text.h"

namespace korvid::probes {
namespace {

monitor::Check unknown(std::string msg) {
  return monitor::mkCheck("cpu", "cpu", monitor::Status::Unknown, std::move(msg));
}

}  // namespace

std::vector<monitor::Check> CPUProbe::Check(const ContextPtr& ctx) {
  auto first = facts.sample();
  if (!first) return {unknown("GetSystemTimes : " + first.error().text())};
  // Both samples belong to this run, so the reading covers the last window and
  // never the time since an earlier run. A budget that runs out ends the wait at
  // once, and no second sample is taken.
  if (ctx->waitFor(window)) return {unknown("mesure interrompue : " + ctx->err().text())};
  auto second = facts.sample();
  if (!second) return {unknown("GetSystemTimes : " + second.error().text())};

  // Unsigned differences stay right across a counter wrap.
  uint64_t idle = second->idle - first->idle;
  uint64_t total = (second->kernel - first->kernel) + (second->user - first->user);
  if (total == 0) return {unknown("intervalle de mesure nul")};

  double busy = (1 - static_cast<double>(idle) / static_cast<double>(total)) * 100;
  if (busy < 0) busy = 0;  // idle counted past the total: a counter anomaly
  auto status = monitor::Level(Thr, "cpu", busy, WarnPct, CritPct);
  return {monitor::withValue(
      monitor::mkCheck("cpu", "cpu", status,
                       "CPU : " + fixed(busy, 0) + " % occupé (fenêtre de " +
                           formatDuration(window) + ")"),
      busy, "%")};
}

}  // namespace korvid::probes

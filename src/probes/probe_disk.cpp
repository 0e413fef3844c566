/*
 * Turns the free space of fixed volumes into one check per volume. A run reads the volumes, grades
 * each fill percentage against the thresholds, hands the free bytes to the trend store and lets
 * the forecast it returns refine the check. The hourly history then goes into the state, from
 * which restoreTrends can load it again.
 */
#include "probes/probe_disk.h"

#include "base/text.h"

namespace korvid::probes {

using monitor::Status;

Result<std::vector<VolumeReading>> readFixedVolumes(const ContextPtr& ctx, const DiskFacts& facts) {
  auto listed = facts.volumes();
  if (!listed) return listed.error();
  std::vector<VolumeReading> out;
  for (const platform::Volume& v : *listed) {
    // Volumes read before the context ended are still returned as a success, so the run judges a
    // partial list.
    if (ctx->done()) break;
    if (facts.kind(v) != platform::DriveKind::Fixed) continue;
    auto space = facts.space(v);
    // A volume whose size cannot be read is left out, not reported.
    if (!space || space->total == 0) continue;
    out.push_back({v.name, space->callerFree, space->total});
  }
  return out;
}

// The subtraction is unsigned, so free must not exceed total; a total of 200 with 50 free gives
// 75.
double usedPercent(const VolumeReading& v) {
  return static_cast<double>(v.total - v.free) * 100 / static_cast<double>(v.total);
}

monitor::Check judgeVolume(const VolumeReading& v, Status level, std::optional<double> forecastDays,
                           double warnDays) {
  const double used = usedPercent(v);
  auto c = monitor::withValue(
      monitor::mkCheck("disk:" + v.name, "disk", level,
                       v.name + " : " + fixed(used, 1) + " % utilisé (" + monitor::humanBytes(v.free) +
                           " libres sur " + monitor::humanBytes(v.total) + ")"),
      used, "%");
  // With warnDays at 7, a forecast of 6.5 turns OK into Warn, while 7.1 or 0 changes nothing.
  if (forecastDays && *forecastDays > 0 && *forecastDays <= warnDays) {
    c = monitor::with(std::move(c), "saturation_eta", fixed(*forecastDays, 1) + " jour(s)");
    // A volume already judged full keeps its status; the forecast only adds why.
    if (c.status == Status::OK) c.status = Status::Warn;
    c.Msg += " — saturation prévue dans " + monitor::formatDays(*forecastDays);
  }
  return c;
}

std::vector<monitor::Check> DiskProbe::Check(const ContextPtr& ctx) {
  auto read = readFixedVolumes(ctx, facts);
  if (!read) {
    return {monitor::mkCheck("disk", "disk", Status::Unknown, facts.listCall + " : " + read.error().text())};
  }
  if (read->empty()) return {monitor::mkCheck("disk", "disk", Status::Unknown, "aucun volume fixe exploitable")};

  // Every observation of one run carries the same instant.
  const Instant at = facts.now();
  std::vector<monitor::Check> out;
  out.reserve(read->size());
  for (const VolumeReading& v : *read) {
    // One id selects both the threshold rule and the volume's history, and it must match the id
    // judgeVolume gives the check.
    const std::string id = "disk:" + v.name;
    Status level = monitor::Level(Thr, id, usedPercent(v), WarnPct, CritPct);
    std::optional<double> days;
    if (Trends) days = Trends->Observe(id, at, static_cast<double>(v.free));
    out.push_back(judgeVolume(v, level, days, WarnDays));
  }
  // Runs after the loop so that the snapshot includes this run's observations.
  keepTrends();
  return out;
}

void DiskProbe::keepTrends() {
  if (!State || !Trends) return;
  auto snap = Trends->HourlySnapshot();
  if (snap.changed) State->Put(kDiskTrendsSection, snap.hourly);
}

void DiskProbe::restoreTrends() {
  monitor::TrendHistory kept;
  if (state::Get(State, kDiskTrendsSection, kept) && Trends) Trends->RestoreHourly(kept);
}

}  // namespace korvid::probes

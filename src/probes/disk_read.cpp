/*
 * Gathers the fixed volumes and runs the disk probe over them. Each Check reads the volumes, feeds
 * their free space to the trend store, judges the result with the forecasts returned, and then
 * puts the hourly history into the state if it changed. The history is restored once, when the
 * probe is created.
 */
#include "probes/disk.h"

namespace korvid::probes {

Result<DiskFacts> DiskReading::operator()(const ContextPtr& ctx) const {
  auto listed = volumes();
  if (!listed) return wrapf(listCall + " : ", listed.error());
  DiskFacts f;
  // One instant for every observation of the run, taken before the volumes
  // are read so that a slow volume does not shift it.
  f.at = now();
  for (const platform::Volume& v : *listed) {
    // Stopping early is not a failure: the volumes read so far are still returned and judged.
    if (ctx->done()) break;
    // Tested before the space call, so the size of a removable or network drive is not queried.
    if (kind(v) != platform::DriveKind::Fixed) continue;
    auto got = space(v);
    if (!got || got->total == 0) continue;
    f.volumes.push_back({v.name, got->callerFree, got->total});
  }
  return f;
}

DiskProbe::DiskProbe(const monitor::ProbeDeps& deps, DiskReading reading)
    : InfoProbe(kDiskInfo),
      reading_(std::move(reading)),
      bounds_(diskBounds(deps.thr)),
      trends_(monitor::NewTrends(defaults::kDiskTrendPoints)),
      state_(deps.state) {}

std::vector<monitor::Check> DiskProbe::Check(const ContextPtr& ctx) {
  auto facts = reading_(ctx);
  if (!facts) return {monitor::mkCheck(kDiskInfo.ID, kDiskInfo.Type, monitor::Status::Unknown, facts.error().text())};

  std::vector<std::optional<double>> forecasts;
  forecasts.reserve(facts->volumes.size());
  // One forecast is pushed for each volume, even an empty one, because judgeDisk pairs the two
  // lists by index.
  for (const VolumeReading& v : facts->volumes)
    forecasts.push_back(trends_->Observe("disk:" + v.name, facts->at, static_cast<double>(v.free)));
  auto checks = judgeDisk(*facts, bounds_, forecasts, defaults::kDiskForecastWarnDays);
  // Without volumes nothing was observed, so there is no new history to keep.
  if (!facts->volumes.empty()) keepTrends();
  return checks;
}

void DiskProbe::keepTrends() {
  if (!state_) return;
  auto snap = trends_->HourlySnapshot();
  if (snap.changed) state_->Put(kDiskTrendsSection, snap.hourly);
}

void DiskProbe::restoreTrends() {
  monitor::TrendHistory kept;
  // When no history can be fetched, the trend store simply stays as constructed.
  if (state::Get(state_, kDiskTrendsSection, kept)) trends_->RestoreHourly(kept);
}

std::shared_ptr<DiskProbe> newDiskProbe(const monitor::ProbeDeps& deps, DiskReading reading) {
  auto disk = std::make_shared<DiskProbe>(deps, std::move(reading));
  disk->restoreTrends();
  return disk;
}

}  // namespace korvid::probes

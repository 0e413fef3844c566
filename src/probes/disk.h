// Free space on every fixed volume, judged against thresholds, with a forecast
// of when each volume fills up at the pace of its recent history.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/probe.h"
#include "monitor/trends.h"
#include "platform/system/volumes.h"
#include "probes/defaults.h"
#include "probes/kit.h"
#include "state/state.h"

namespace korvid::probes {

inline const ProbeInfo kDiskInfo{"disk", "disk", defaults::kDiskInterval};

// The state section that keeps the hourly free-space history across restarts.
inline constexpr const char* kDiskTrendsSection = "disk_trends";

// The bounds of every volume's check, disk:<volume>.
inline Bounds diskBounds(monitor::ThresholdsPtr thr = nullptr) {
  return {defaults::kDiskWarnPct, defaults::kDiskCritPct, std::move(thr)};
}

// One fixed volume's space, as the judgement takes it.
struct VolumeReading {
  std::string name;  // "C:", "/var"
  uint64_t free = 0;   // bytes available to the agent's account
  uint64_t total = 0;  // never 0
};

// The fixed volumes with a usable size, in the system's order, and the instant
// every observation of the run carries.
struct DiskFacts {
  std::vector<VolumeReading> volumes;
  Instant at;
};

// The share of the volume in use, in percent.
double usedPercent(const VolumeReading& v);

// The check of one volume, given the status its fullness earns and the trend
// store's forecast (days until full): a forecast within warnDays adds the
// "saturation_eta" detail, a message suffix, and raises ok to warn.
monitor::Check judgeVolume(const VolumeReading& v, monitor::Status level,
                           std::optional<double> forecastDays, double warnDays);

// One check per volume, with forecasts[i] the forecast of volumes[i] (missing:
// none); a single unknown "disk" check when there is no volume.
std::vector<monitor::Check> judgeDisk(const DiskFacts& facts, const Bounds& bounds,
                                      const std::vector<std::optional<double>>& forecasts,
                                      double warnDays);

// Where the probe reads its volumes; tests script every answer.
struct DiskReading {
  std::string listCall = platform::volumeListCall();
  std::function<Result<std::vector<platform::Volume>>()> volumes = platform::volumes;
  std::function<platform::DriveKind(const platform::Volume&)> kind = platform::driveKind;
  std::function<Result<platform::DiskSpace>(const platform::Volume&)> space = platform::diskFreeSpace;
  std::function<Instant()> now = [] { return Instant::now(); };

  // Once ctx ends the remaining volumes are skipped; a volume whose size cannot
  // be read is left out.
  Result<DiskFacts> operator()(const ContextPtr& ctx) const;
};

// Not a kit probe: between the reading and the judgement each volume's free
// space goes into the trend store, whose forecast the judgement takes, and the
// store's hourly history is kept in the state.
class DiskProbe final : public InfoProbe {
 public:
  DiskProbe(const monitor::ProbeDeps& deps, DiskReading reading);

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;

  // Puts the hourly history into the state when it changed since the last time.
  void keepTrends();
  // Loads the kept hourly history into the trend store (once, before the first run).
  void restoreTrends();

  const monitor::TrendsPtr& trends() const { return trends_; }

 private:
  DiskReading reading_;
  Bounds bounds_;              // with the rules for the check identifiers
  monitor::TrendsPtr trends_;  // free-space histories and their projection
  state::StatePtr state_;      // where the hourly history is kept; absent: not kept
};

// A disk probe with its kept history already restored, before its first run
// whether or not it is registered.
std::shared_ptr<DiskProbe> newDiskProbe(const monitor::ProbeDeps& deps, DiskReading reading = {});

}  // namespace korvid::probes

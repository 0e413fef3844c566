// Free space on every fixed volume, judged against thresholds, with a forecast
// of when each volume fills up at the pace of its recent history.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/check.h"
#include "monitor/thresholds.h"
#include "monitor/trends.h"
#include "platform/volumes.h"
#include "state/state.h"

namespace korvid::probes {

// The state section that keeps the hourly free-space history across restarts.
inline constexpr const char* kDiskTrendsSection = "disk_trends";

// Where the probe reads its volumes; tests script every answer.
struct DiskFacts {
  std::string listCall = platform::volumeListCall();
  std::function<Result<std::vector<platform::Volume>>()> volumes = platform::volumes;
  std::function<platform::DriveKind(const platform::Volume&)> kind = platform::driveKind;
  std::function<Result<platform::DiskSpace>(const platform::Volume&)> space = platform::diskFreeSpace;
  std::function<Instant()> now = [] { return Instant::now(); };
};

// One fixed volume's space, as the judgement takes it.
struct VolumeReading {
  std::string name;  // "C:", "/var"
  uint64_t free = 0;   // bytes available to the agent's account
  uint64_t total = 0;  // never 0
};

// The fixed volumes with a usable size, in the system's order. Once ctx ends the
// remaining volumes are skipped.
Result<std::vector<VolumeReading>> readFixedVolumes(const ContextPtr& ctx, const DiskFacts& facts);

// The share of the volume in use, in percent.
double usedPercent(const VolumeReading& v);

// The check of one volume, given the status its fullness earns and the trend
// store's forecast (days until full): a forecast within warnDays adds the
// "saturation_eta" detail, a message suffix, and raises ok to warn.
monitor::Check judgeVolume(const VolumeReading& v, monitor::Status level,
                           std::optional<double> forecastDays, double warnDays);

class DiskProbe : public monitor::Probe {
 public:
  double WarnPct = 80;
  double CritPct = 90;
  double WarnDays = 7;
  monitor::TrendsPtr Trends;   // free-space histories and their projection
  monitor::ThresholdsPtr Thr;  // rules for the check identifiers; absent: the defaults
  state::StatePtr State;       // where the hourly history is kept; absent: not kept

  DiskFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "disk"; }
  std::string Type() const override { return "disk"; }
  std::optional<Duration> Interval() const override { return 60s; }

  // Puts the hourly history into the state when it changed since the last time.
  void keepTrends();
  // Loads the kept hourly history into the trend store (once, before the first run).
  void restoreTrends();
};

}  // namespace korvid::probes

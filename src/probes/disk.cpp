/*
 * Turns the space figures of each volume into a check. judgeDisk derives the status from the used
 * percentage and the bounds, then judgeVolume writes the message and lets a near forecast raise
 * that status. Checks come out in the order of the volumes.
 */
#include "probes/disk.h"

#include "base/text.h"

namespace korvid::probes {

using monitor::Status;

// Needs total above 0 and free no larger than total, as the subtraction is unsigned. A total of
// 200 with 50 free gives 75.
double usedPercent(const VolumeReading& v) {
  return static_cast<double>(v.total - v.free) * 100 / static_cast<double>(v.total);
}

monitor::Check judgeVolume(const VolumeReading& v, Status level, std::optional<double> forecastDays,
                           double warnDays) {
  const double used = usedPercent(v);
  auto c = monitor::withValue(
      monitor::mkCheck("disk:" + v.name, kDiskInfo.Type, level,
                       v.name + " : " + fixed(used, 1) + " % utilisé (" + monitor::humanBytes(v.free) +
                           " libres sur " + monitor::humanBytes(v.total) + ")"),
      used, "%");
  // A forecast of zero or less is ignored and the upper limit is included: with warnDays at 7, 7.0
  // raises the status and 7.1 does not.
  if (forecastDays && *forecastDays > 0 && *forecastDays <= warnDays) {
    c = monitor::with(std::move(c), "saturation_eta", fixed(*forecastDays, 1) + " jour(s)");
    // A volume already judged full keeps its status; the forecast only adds why.
    if (c.status == Status::OK) c.status = Status::Warn;
    c.Msg += " — saturation prévue dans " + monitor::formatDays(*forecastDays);
  }
  return c;
}

std::vector<monitor::Check> judgeDisk(const DiskFacts& f, const Bounds& bounds,
                                      const std::vector<std::optional<double>>& forecasts,
                                      double warnDays) {
  if (f.volumes.empty())
    return {monitor::mkCheck(kDiskInfo.ID, kDiskInfo.Type, Status::Unknown, "aucun volume fixe exploitable")};
  std::vector<monitor::Check> out;
  out.reserve(f.volumes.size());
  for (size_t i = 0; i < f.volumes.size(); ++i) {
    const VolumeReading& v = f.volumes[i];
    // A forecast list shorter than the volume list means no forecast for the rest.
    std::optional<double> days = i < forecasts.size() ? forecasts[i] : std::nullopt;
    // The bounds are looked up by the check's own identifier, such as "disk:C:".
    out.push_back(judgeVolume(v, bounds.level("disk:" + v.name, usedPercent(v)), days, warnDays));
  }
  return out;
}

}  // namespace korvid::probes

/*
 * Judges the time since boot and converts the tick count it comes from. judgeUptime starts from an
 * ok check and changes only its status and message after a recent restart.
 */
#include "probes/uptime.h"

#include <limits>

#include "monitor/uptime_text.h"

namespace korvid::probes {

std::vector<monitor::Check> judgeUptime(const UptimeFacts& f, Duration recentWarn) {
  std::string msg = "démarré depuis " + monitor::formatUptime(f.up);
  auto c = monitor::mkCheck(kUptimeInfo.ID, kUptimeInfo.Type, monitor::Status::OK, msg);
  // Fractions of an hour are kept: 90 minutes give 1.5.
  c = monitor::withValue(std::move(c), std::chrono::duration<double, std::ratio<3600>>(f.up).count(), "h");
  // The zone of the boot instant itself, should a clock change lie in between.
  c = monitor::with(std::move(c), "started_at", (f.now - f.up).local().dateMinute());
  if (f.up < recentWarn) {
    c.status = monitor::Status::Warn;
    c.Msg = "redémarrage récent : " + msg;
  }
  return {c};
}

Duration sinceBoot(uint64_t ms) {
  // The largest count whose nanoseconds fit in 64 signed bits, 9223372036854 ms; one more would
  // overflow the conversion, so it is cut to this.
  constexpr uint64_t maxMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000);
  return std::chrono::milliseconds(static_cast<int64_t>(ms > maxMs ? maxMs : ms));
}

}  // namespace korvid::probes

/*
 * Checks how the time since boot becomes one monitoring check with a status, a French text, a
 * value in hours and a start label. The judging step is fed ready-made facts, while the probe runs
 * on a fake tick counter and clock, so no result depends on the real uptime. The conversion from
 * milliseconds to a duration is tried separately, up to its upper end.
 */
#include "probes/uptime.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;

// 2025-03-07 22:15:00 UTC, shown in a zone one hour east.
const Instant kNow = Instant::fromUnixNanos(1741385700'000000000, 3600);

TEST(UptimeProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newUptimeProbe(monitor::ProbeDeps{}), "uptime", "uptime", 60s));
  EXPECT_EQ(defaults::kUptimeRecentWarn, Duration(15min));
}

TEST(UptimeProbe, RecentRestartWarnsBelowFifteenMinutes) {
  struct Case {
    Duration up;
    Status status;
    const char* msg;
    double hours;
  };
  // The limit is strict: 14 min 59 s warns, exactly 15 min does not. The text drops smaller units,
  // so 49 h 30 min reads 2 j 1 h, while the value keeps them as 49.5.
  const Case cases[] = {
      {14min + 59s, Status::Warn, "redémarrage récent : démarré depuis 14 min", (14 * 60 + 59) / 3600.0},
      {15min, Status::OK, "démarré depuis 15 min", 0.25},
      {90min, Status::OK, "démarré depuis 1 h 30 min", 1.5},
      {0ms, Status::Warn, "redémarrage récent : démarré depuis 0 min", 0},
      {49h + 30min, Status::OK, "démarré depuis 2 j 1 h", 49.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    auto checks = judgeUptime(UptimeFacts{c.up, kNow}, 15min);
    ASSERT_EQ(checks.size(), 1u);
    const auto& check = checks[0];
    EXPECT_EQ(check.ID, "uptime");
    EXPECT_EQ(check.Type, "uptime");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.Msg, c.msg);
    EXPECT_DOUBLE_EQ(check.Value, c.hours);
    EXPECT_EQ(check.Unit, "h");
  }
}

TEST(UptimeProbe, StartedAtIsTheBootInstantToTheMinute) {
  UptimeReading reading;
  // The extra 999 ms put the boot at 20:44:59.001 UTC; losing them would move the label from
  // minute 44 to minute 45.
  reading.tickCount64 = [] { return uint64_t(90 * 60 * 1000 + 999); };
  reading.now = [] { return kNow; };
  auto checks = newUptimeProbe(monitor::ProbeDeps{}, reading)->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  ASSERT_TRUE(checks[0].Detail);
  // Local time of the machine running the test: its zone is not ours to pin.
  Instant boot = Instant::fromUnixNanos(1741385700'000000000 - 5400'999'000'000);
  EXPECT_EQ(checks[0].Detail->at("started_at"), boot.local().dateMinute());
  EXPECT_TRUE(std::regex_match(checks[0].Detail->at("started_at"),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
}

TEST(UptimeProbe, MillisecondCountsBeyondTheDurationRangeSaturate) {
  EXPECT_EQ(sinceBoot(1500), Duration(1500ms));
  // The cap is the largest whole number of milliseconds whose nanosecond count fits a signed
  // 64-bit integer, 9223372036854.
  EXPECT_EQ(sinceBoot(UINT64_MAX), std::chrono::milliseconds(INT64_MAX / 1'000'000));
}

}  // namespace
}  // namespace korvid::probes

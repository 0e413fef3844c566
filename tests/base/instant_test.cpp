#include "base/instant.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/log.h"

namespace korvid {
namespace {

// Pins a zone for one test and hands local time back to UTC afterwards.
struct PinnedZone {
  explicit PinnedZone(LocalOffsetSource source) { setLocalOffsetSource(source); }
  ~PinnedZone() { setLocalOffsetSource(nullptr); }
};

TEST(Instant, LocalTimeFollowsTheZoneHandedInAtStartUp) {
  const Instant t = Instant::fromUnixNanos(1'741'385'700'000'000'000);  // 2025-03-07 22:15 UTC
  EXPECT_EQ(Instant::now().offsetSeconds(), 0);  // nothing handed in: UTC
  EXPECT_EQ(t.local().dateMinute(), "2025-03-07 22:15");
  {
    PinnedZone paris([](int64_t) { return 3600; });
    EXPECT_EQ(Instant::now().offsetSeconds(), 3600);
    EXPECT_EQ(t.local().dateMinute(), "2025-03-07 23:15");
    EXPECT_EQ(t.local().rfc3339(), "2025-03-07T23:15:00+01:00");
    EXPECT_EQ(consoleLine(LogRecord{t, Level::Info, "x", {}}).substr(0, 19), "2025/03/07 23:15:00");
  }
  {
    PinnedZone west([](int64_t) { return -5 * 3600; });
    EXPECT_EQ(t.local().dateMinute(), "2025-03-07 17:15");
  }
  EXPECT_EQ(localOffsetAt(0), 0);
}

// Two readings of a clock whose wall clock may be stepped between them.
TEST(Instant, RFC3339Text) {
  struct Case {
    Instant t;
    const char* text;
  } cases[] = {
      {Instant(), "0001-01-01T00:00:00Z"},
      {Instant::fromUnixNanos(1'741'385'700'000'000'000), "2025-03-07T22:15:00Z"},
      {Instant::fromUnixNanos(1'741'385'700'500'000'000), "2025-03-07T22:15:00.5Z"},
      {Instant::fromUnixNanos(1'741'385'700'000'000'001), "2025-03-07T22:15:00.000000001Z"},
      {Instant::fromUnixNanos(1'741'385'700'123'456'780), "2025-03-07T22:15:00.12345678Z"},
      {Instant::fromUnixNanos(-1), "1969-12-31T23:59:59.999999999Z"},
      {Instant::fromUnixNanos(1'741'385'700'000'000'000, -(5 * 3600 + 30 * 60)), "2025-03-07T16:45:00-05:30"},
      {Instant::fromUnixNanos(1'741'385'700'000'000'000, 14 * 3600), "2025-03-08T12:15:00+14:00"},
      // An offset past two digits of hours is written in full.
      {Instant::fromUnixNanos(0, 100 * 3600 + 60), "1970-01-05T04:01:00+100:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t.rfc3339(), c.text);
}

TEST(Instant, ElapsedTimeAndOrderComeFromTheMonotonicReading) {
  const Instant::TimePoint wall0{Duration(1'760'000'000'000'000'000)};
  const Instant a(wall0, 3600, 10s);
  struct Case {
    const char* name;
    Duration wallStep;  // how far the wall clock moved between the readings
    Duration elapsed;   // how much time really passed
  } cases[] = {
      {"steady", 30s, 30s},
      {"wall set back an hour", 30s - 1h, 30s},
      {"wall set forward a day", 30s + 24h, 30s},
      {"wall set back, no time passed", -1h, 0s},
  };
  for (const auto& c : cases) {
    const Instant b(wall0 + c.wallStep, 3600, 10s + c.elapsed);
    EXPECT_EQ(b - a, c.elapsed) << c.name;
    EXPECT_EQ(a - b, -c.elapsed) << c.name;
    EXPECT_EQ(a < b, c.elapsed > 0s) << c.name;
    EXPECT_EQ(a == b, c.elapsed == 0s) << c.name;
    // What is shown is still the wall clock.
    EXPECT_EQ(b.rfc3339(), Instant(wall0 + c.wallStep, 3600).rfc3339()) << c.name;
    // Without the monotonic reading (a time read back from text) the wall counts.
    EXPECT_EQ(b.wallOnly() - a, c.wallStep) << c.name;
    // Arithmetic and zone changes keep the reading.
    EXPECT_EQ((b + 5s).utc() - a, c.elapsed + 5s) << c.name;
    EXPECT_EQ((b - 5s).local() - a, c.elapsed - 5s) << c.name;
  }
  const Instant read = Instant::now();
  EXPECT_TRUE(read.hasMonotonic());
  EXPECT_FALSE(Instant::parseRFC3339(read.rfc3339())->hasMonotonic());
}

TEST(Instant, AdditionsAndDifferencesSaturate) {
  const Instant t = Instant::now();
  const Instant far = t + Duration::max();
  EXPECT_GT(far, t);
  EXPECT_EQ(far.timePoint().time_since_epoch(), Duration::max());
  EXPECT_EQ(far - t, Duration::max() - t.monotonic());
  EXPECT_LT(t - Duration::max(), t);
  EXPECT_EQ(Instant::fromUnixNanos(INT64_MAX - 1) - Instant::fromUnixNanos(INT64_MIN + 1),
            Duration::max());
  EXPECT_EQ(Instant::fromUnixNanos(INT64_MIN + 1) - Instant::fromUnixNanos(INT64_MAX - 1),
            Duration::min());
  EXPECT_EQ(saturatingAdd(Duration::max() - 1ns, 2ns), Duration::max());
  EXPECT_EQ(saturatingAdd(Duration::min() + 1ns, -2ns), Duration::min());
  EXPECT_EQ(saturatingSub(Duration::min() + 1ns, 2ns), Duration::min());
  EXPECT_EQ(saturatingSub(Duration::max() - 1ns, -2ns), Duration::max());
  EXPECT_EQ(saturatingAdd(5s, -7s), -2s);
}

}  // namespace
}  // namespace korvid

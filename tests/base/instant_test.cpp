#include "base/instant.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvid

/*
 * Checks that formatUptime cuts a duration down to whole minutes, hours and minutes, or days and
 * hours, without rounding up.
 */
#include "monitor/uptime_text.h"

#include <gtest/gtest.h>

namespace korvid::monitor {
namespace {

TEST(FormatUptime, MinutesThenHoursThenDays) {
  // The sign appears once, in front: -25 h gives "-1 j 1 h". Duration::min() has no positive
  // counterpart in its type, so negating it would overflow.
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0 min"},
      {59s, "0 min"},
      {14min + 59s, "14 min"},
      {59min, "59 min"},
      {60min, "1 h 0 min"},
      {5h + 59min + 59s, "5 h 59 min"},
      {23h + 59min, "23 h 59 min"},
      {24h, "1 j 0 h"},
      {49h + 30min, "2 j 1 h"},
      {72h + 59min, "3 j 0 h"},
      {std::chrono::hours(24 * 400), "400 j 0 h"},
      // Ages from time stamps in the future.
      {-(5min), "-5 min"},
      {-(25h), "-1 j 1 h"},
      {Duration::min(), "-106751 j 23 h"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(formatUptime(d), text) << formatDuration(d);
}

}  // namespace
}  // namespace korvid::monitor

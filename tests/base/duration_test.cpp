/*
 * Fixes the text form of durations in both directions: formatting, parsing, and the round trip
 * between them. Durations are signed 64-bit counts of nanoseconds, and the tables go up to both
 * ends of that range.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvid {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The lowest value is one further from zero than the highest, so it cannot be negated within
// int64_t; formatting and parsing both have to allow for that.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FormatDuration, UnitByMagnitudeTrailingZerosDropped) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Below one second a single unit is used, with a fraction if needed: 1250us gives "1.25ms". From
  // one second up the text always ends in seconds and keeps the zero units in between, so 2h gives
  // "2h0m0s".
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {750ns, "750ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {1500ns, "1.5µs"},
      {999999ns, "999.999µs"},
      {1ms, "1ms"},
      {1250us, "1.25ms"},
      {500ms, "500ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {10s, "10s"},
      {1s + 1ns, "1.000000001s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {26h, "26h0m0s"},
      {1h + 1s, "1h0m1s"},
      {-90s, "-1m30s"},
      {-750ns, "-750ns"},
      {-1500ns, "-1.5µs"},
      {Duration(kMax), "2562047h47m16.854775807s"},
      {Duration(kMin), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

TEST(ParseDuration, CombinedUnitsFractionsAndSigns) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Terms add up, even when a unit repeats, and one leading sign covers them all. What is left
  // below a nanosecond is cut off, not rounded: 0.016666666666666666666m is just short of
  // 1000000000ns and gives 999999999ns.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+5s", 5s},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"1m30s", 90s},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {"1.5h", 90min},
      {"-1m30s", -90s},
      {"-1.5h", -90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h1h", 2h},
      {"1ns", 1ns},
      {"1us", 1us},
      {"1µs", 1us},
      {"1μs", 1us},  // Greek small letter mu
      {"1.000000001s", 1s + 1ns},
      {"0.1ms", 100us},
      // Fractions of large units are exact: no floating rounding takes a
      // nanosecond off (30m39.313164132s exactly).
      {"0.51092032337h", 30min + 39s + 313164132ns},
      {"0.016666666666666666666m", 999999999ns},
      {"1.999999999999999999ns", 1ns},
      {"0.123456789012345678h", 444444440444ns},
      {"2562047h47m16.854775807s", Duration(kMax)},
      {"-2562047h47m16.854775808s", Duration(kMin)},
  };
  for (const Case& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->count(), c.want.count()) << c.text;
  }
}

TEST(ParseDuration, RejectsMalformedAndOverflowingText) {
  // Only zero may stand without a unit, and a sign may stand only at the front. The last three are
  // well formed but too large: 9223372036854775808ns is one above the highest count, though the
  // same digits would fit after a minus sign.
  const char* bad[] = {"",     "1",    "h",   "-",        "1x",   "1h-30m", "1e3s", " 1s",
                       "1s ",  ".s",   ".",   "1..5s",    "1,5s", "s1",     "1 s",  "--1s",
                       "2562047h47m16.854775808s", "9223372036854775808ns", "3000000h"};
  for (const char* t : bad) EXPECT_FALSE(parseDuration(t).has_value()) << t;
}

TEST(ParseDuration, ReadsBackItsOwnText) {
  for (Duration d : std::initializer_list<Duration>{1ns, 1500ns, 1250us, 90s, 26h, -90s, 2h + 1ns, Duration(kMax), Duration(kMin)}) {
    auto back = parseDuration(formatDuration(d));
    ASSERT_TRUE(back.has_value()) << formatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace korvid

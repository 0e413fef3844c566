/*
 * Pins down when two optional bounds count as equal and which threshold patterns are listed as
 * added, altered or dropped between two rule maps.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "monitor/rule_changes.h"

namespace korvid::monitor {
namespace {

using Bound = std::optional<double>;

TEST(SameBound, Table) {
  // NaN differs from everything, itself included, while 0.0 and -0.0 are the same, as with the ==
  // of doubles.
  const double nan = std::nan("");
  struct Case {
    Bound a, b;
    bool same;
  } cases[] = {
      {std::nullopt, std::nullopt, true}, {80.0, 80.0, true},       {0.0, -0.0, true},
      {80.0, std::nullopt, false},        {std::nullopt, 0.0, false}, {80.0, 80.5, false},
      {nan, nan, false},                  {nan, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Both argument orders are tried, so the table needs each pair only once.
    EXPECT_EQ(sameBound(c.a, c.b), c.same);
    EXPECT_EQ(sameBound(c.b, c.a), c.same);
  }
}

TEST(ChangedPatterns, AddedChangedDroppedSorted) {
  const ThresholdMap old = {
      {"cpu", {80.0, 90.0}}, {"disk:*", {std::nullopt, 95.0}}, {"mem", {85.0, std::nullopt}},
      {"uptime", {}}, {"Zed", {1.0, 2.0}}};
  const ThresholdMap next = {
      {"cpu", {80.0, 90.0}},                    // same
      {"disk:*", {90.0, 95.0}},                 // warn bound added
      {"mem", {85.0, std::nullopt}},            // same
      {"uptime", {}},                           // same, no bounds at all
      {"antivirus", {std::nullopt, 1.0}},       // new
  };                                            // Zed dropped
  // Sorting goes by byte value, which puts the capital Z of "Zed" before "antivirus".
  EXPECT_EQ(changedPatterns(old, next), (std::vector<std::string>{"Zed", "antivirus", "disk:*"}));
  EXPECT_TRUE(changedPatterns(next, next).empty());
  // A new key counts as a change even when the pattern is empty and has no bounds.
  EXPECT_EQ(changedPatterns({}, {{"", {}}}), (std::vector<std::string>{""}));
  const ThresholdMap withNaN = {{"cpu", {std::nan(""), std::nullopt}}};
  // A NaN bound makes its pattern appear as changed even against the very same map.
  EXPECT_EQ(changedPatterns(withNaN, withNaN), (std::vector<std::string>{"cpu"}));
}

}  // namespace
}  // namespace korvid::monitor

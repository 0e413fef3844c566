/*
 * Tests a store of threshold rules: patterns select a rule for a check id, the rule gives warn and
 * crit bounds, and a value is judged against them. The tests build stores with NewThresholds,
 * query them through Level or For, and compare bounds, statuses or validation texts. Defaults
 * travel with each query and fill in whatever the rules leave open. The store also records the
 * bounds last handed out per id, so what Effective returns depends on an earlier Level or For. The
 * last test shares one store between threads.
 */
#include "monitor/thresholds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace korvid::monitor {
namespace {

Threshold both(double w, double c) { return {w, c}; }

std::vector<std::string> texts(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.text());
  return out;
}

// Compares doubles exactly, because bounds must come out as they went in, with no arithmetic
// between. The caller passes what to identify the case, as a failure is reported at these lines.
void expectBounds(Bounds got, double w, double c, const std::string& what) {
  EXPECT_EQ(got.Warn, w) << what;
  EXPECT_EQ(got.Crit, c) << what;
}

TEST(Thresholds, WarnAboveCritGivesCritAndIsReported) {
  auto thr = NewThresholds({{"cpu", both(95, 90)}});
  // 92 is below warn (95) but has reached crit (90), so crit must be tested without requiring warn
  // first. The default crit of 98 would not give Crit here.
  EXPECT_EQ(thr->Level("cpu", 92, 90, 98), Status::Crit);
  EXPECT_EQ(thr->Level("cpu", 89, 90, 98), Status::OK);
  EXPECT_EQ(
      texts(thr->Validate()),
      (std::vector<std::string>{
          "thresholds for \"cpu\": warn (95.0) above crit (90.0), warn will never be reached"}));
  // The rule stays in force.
  EXPECT_EQ(thr->Rules().size(), 1u);
}

TEST(Thresholds, ValidateWalksPatternsInByteOrder) {
  // Uppercase 'D' sorts before 'm' in byte order, so "Disk\t" is reported first although it is
  // listed third. Its tab comes out escaped. 90.05 prints as 90.0 because the nearest double lies
  // just below 90.05. The "cpu" rule has one bound, which is enough to pass.
  auto thr = NewThresholds({
      {"mem:*", {}},
      {"disk:C:", both(80.25, 80.25)},  // equal bounds are fine
      {"Disk\t", both(90.05, 70)},
      {"cpu", Threshold{std::nullopt, 5}},
  });
  EXPECT_EQ(
      texts(thr->Validate()),
      (std::vector<std::string>{
          "thresholds for \"Disk\\t\": warn (90.0) above crit (70.0), warn will never be reached",
          "thresholds for \"mem:*\": no bound defined"}));
  EXPECT_TRUE(NewThresholds()->Validate().empty());
}

TEST(Thresholds, RuleChoice) {
  // Lengths decide between globs: "disk:?:*" has 8 characters and beats "disk:*" with 6, yet loses
  // to the exact 7-character "disk:C:". In the last row both globs have 7 characters and first
  // differ at the sixth, where '?' sorts before 'C', so the bounds are 1 and 2.
  struct Case {
    ThresholdRules rules;
    std::string id;
    double warn, crit;
  } cases[] = {
      // No rule: the defaults.
      {{}, "disk:C:", 80, 90},
      {{{"disk:D:", both(1, 2)}}, "disk:C:", 80, 90},
      // The longest matching glob.
      {{{"disk:*", both(70, 80)}, {"disk:?:*", both(75, 85)}}, "disk:C:", 75, 85},
      // An exact rule wins over every glob, even a longer one.
      {{{"disk:C:", both(60, 70)}, {"disk:?:*", both(75, 85)}}, "disk:C:", 60, 70},
      {{{"disk:*", both(70, 80)}, {"disk:C:", both(50, 60)}}, "disk:C:", 50, 60},
      // A partial rule keeps the other default.
      {{{"disk:*", Threshold{72, std::nullopt}}}, "disk:C:", 72, 90},
      {{{"disk:*", Threshold{std::nullopt, 95}}}, "disk:C:", 80, 95},
      // A rule without bounds still takes part in matching and gives the defaults.
      {{{"disk:*", both(70, 80)}, {"disk:C:", {}}}, "disk:C:", 80, 90},
      // Equal lengths: the smallest pattern in byte order ('?' sorts before 'd').
      {{{"d?sk:C:", both(1, 2)}, {"?isk:C:", both(3, 4)}}, "disk:C:", 3, 4},
      {{{"disk:?:", both(1, 2)}, {"disk:C?", both(3, 4)}}, "disk:C:", 1, 2},
  };
  for (const auto& c : cases) {
    auto thr = NewThresholds(c.rules);
    expectBounds(thr->For(c.id, 80, 90), c.warn, c.crit, c.id);
  }
}

TEST(Thresholds, LevelAtTheBounds) {
  auto thr = NewThresholds({{"x", both(80, 90)}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    Status want;
  } cases[] = {
      {79.99, Status::OK}, {80, Status::Warn}, {89.9, Status::Warn}, {90, Status::Crit},
      {1e9, Status::Crit}, {nan, Status::OK},  {-1, Status::OK},
  };
  // Both bounds are inclusive. With defaults of 0, a lookup that missed the rule would turn 79.99
  // into Crit. NaN compares false with every bound and so ends as OK.
  for (const auto& c : cases) EXPECT_EQ(thr->Level("x", c.value, 0, 0), c.want) << c.value;
}

TEST(Thresholds, EffectiveShowsTheBoundsLastHandedOut) {
  auto thr = NewThresholds({{"disk:*", both(70, 80)}});
  EXPECT_FALSE(thr->Effective("disk:C:"));  // matching rule, never judged

  // The value 10 does not matter: looking up the bounds for the id is what records them.
  thr->Level("disk:C:", 10, 80, 90);
  auto eff = thr->Effective("disk:C:");
  ASSERT_TRUE(eff);
  expectBounds(*eff, 70, 80, "after judging");

  // New rules show only once the check is judged again.
  thr->Replace({{"disk:C:", both(60, 65)}});
  expectBounds(*thr->Effective("disk:C:"), 70, 80, "after Replace");
  // For records the bounds just as Level does, so either call refreshes what Effective returns.
  thr->For("disk:C:", 80, 90);
  expectBounds(*thr->Effective("disk:C:"), 60, 65, "judged again");

  thr->Replace({});
  EXPECT_TRUE(thr->Rules().empty());
  expectBounds(thr->For("disk:C:", 80, 90), 80, 90, "no rules");
}

TEST(Thresholds, RulesIsACopy) {
  auto thr = NewThresholds({{"cpu", both(1, 2)}});
  ThresholdRules copy = thr->Rules();
  copy["mem"] = both(3, 4);
  EXPECT_EQ(thr->Rules().size(), 1u);
}

TEST(Thresholds, NullStoreUsesTheDefaults) {
  ThresholdsPtr none;
  expectBounds(For(none, "cpu", 90, 98), 90, 98, "For");
  EXPECT_EQ(Level(none, "cpu", 95, 90, 98), Status::Warn);
  EXPECT_EQ(Level(none, "cpu", 98, 90, 98), Status::Crit);
  EXPECT_FALSE(Effective(none, "cpu"));
  EXPECT_TRUE(Validate(none).empty());
  EXPECT_TRUE(Rules(none).empty());

  auto thr = NewThresholds({{"cpu", both(50, 60)}});
  // 55 is Warn under the rule's 50 and 60 but would be OK under the defaults, which shows that the
  // free function consults the store.
  EXPECT_EQ(Level(thr, "cpu", 55, 90, 98), Status::Warn);
  ASSERT_TRUE(Effective(thr, "cpu"));
}

// Probe tasks judge values while the agent loop replaces rules (run under TSan).
TEST(Thresholds, LookupsAndReplaceRunTogether) {
  auto thr = NewThresholds({{"disk:*", both(70, 80)}});
  std::vector<std::thread> probes;
  for (int t = 0; t < 4; ++t) {
    probes.emplace_back([thr, t] {
      for (int i = 0; i < 500; ++i) {
        std::string id = "disk:" + std::to_string(t) + ":";
        Status s = thr->Level(id, 75, 80, 90);
        // 75 is Warn under the rule (70, 80) and OK under the defaults (80, 90). Which one applies
        // depends on timing, but Crit fits neither.
        EXPECT_TRUE(s == Status::Warn || s == Status::OK);
        // Level has just recorded bounds for this id, and Replace does not discard them, so a
        // result is expected whichever rules are in force.
        EXPECT_TRUE(thr->Effective(id));
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    thr->Replace(i % 2 ? ThresholdRules{{"disk:*", both(70, 80)}} : ThresholdRules{});
    thr->Validate();
    thr->Rules();
  }
  // Destroying a joinable thread ends the process, so all probes are joined before the vector goes
  // away.
  for (auto& p : probes) p.join();
}

}  // namespace
}  // namespace korvid::monitor

#include <gtest/gtest.h>

#include <sstream>

#include "base/text.h"
#include "monitor/config.h"

namespace korvid::monitor {
namespace {

constexpr auto none = std::nullopt;

struct ThresholdCase {
  const char* text;
  std::optional<ThresholdMap> rules;
  std::string messages;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << quote(c.text); }

class ParseThresholdsTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ParseThresholdsTest, RulesAndMessages) {
  const ThresholdCase& c = GetParam();
  std::ostringstream err;
  EXPECT_EQ(ParseThresholds(c.text, err), c.rules);
  EXPECT_EQ(err.str(), c.messages);
}

const char* const kForm = "seuil ignoré (attendu motif=warn/crit) : ";
const char* const kBound = "seuil ignoré (aucune borne lisible) : ";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseThresholdsTest,
    ::testing::Values(
        ThresholdCase{"cpu=80, mem:*=/95", ThresholdMap{{"cpu", {80, none}}, {"mem:*", {none, 95}}}, ""},
        ThresholdCase{" disk:/ = 90 / 95 ", ThresholdMap{{"disk:/", {90, 95}}}, ""},
        ThresholdCase{"cpu", ThresholdMap{}, std::string(kForm) + "\"cpu\"\n"},
        ThresholdCase{"cpu=high/higher", ThresholdMap{},
                      std::string(kBound) + "\"cpu=high/higher\"\n"},
        // The empty piece after a trailing comma is reported, the rule before it kept.
        ThresholdCase{"cpu=80/90,", ThresholdMap{{"cpu", {80, 90}}}, std::string(kForm) + "\"\"\n"},
        // Messages quote the piece as written, spaces and control bytes included.
        ThresholdCase{"a=1, b", ThresholdMap{{"a", {1, none}}}, std::string(kForm) + "\" b\"\n"},
        ThresholdCase{"x\t=", ThresholdMap{}, std::string(kBound) + "\"x\\t=\"\n"},
        ThresholdCase{"   ", none, ""},
        ThresholdCase{"", none, ""},
        ThresholdCase{",", ThresholdMap{}, std::string(kForm) + "\"\"\n" + kForm + "\"\"\n"},
        // A later rule for the same pattern replaces the earlier one whole.
        ThresholdCase{"cpu=80,cpu=/95", ThresholdMap{{"cpu", {none, 95}}}, ""},
        ThresholdCase{"=5", ThresholdMap{{"", {5, none}}}, ""},
        ThresholdCase{"x=-1.5e2/+2", ThresholdMap{{"x", {-150, 2}}}, ""},
        // Only whole decimal numbers in the range of doubles count as bounds.
        ThresholdCase{"x=1e400/2", ThresholdMap{{"x", {none, 2}}}, ""},
        // Underflow is no error: what is too small for a double reads as zero,
        // or as the nearest subnormal.
        ThresholdCase{"cpu=1e-400/2e-324", ThresholdMap{{"cpu", {0, 0}}}, ""},
        ThresholdCase{"x=-0.000001e-999999999999/3e-324", ThresholdMap{{"x", {-0.0, 4.9406564584124654e-324}}}, ""},
        ThresholdCase{"x=1e-400e/0.0e-400", ThresholdMap{{"x", {none, 0}}}, ""},
        ThresholdCase{"x=1/2/3", ThresholdMap{{"x", {1, none}}}, ""},
        ThresholdCase{"x=+-5/--5", ThresholdMap{}, std::string(kBound) + "\"x=+-5/--5\"\n"},
        ThresholdCase{"x=0x10/inf", ThresholdMap{}, std::string(kBound) + "\"x=0x10/inf\"\n"},
        ThresholdCase{"x=80%", ThresholdMap{}, std::string(kBound) + "\"x=80%\"\n"}));

TEST(SplitList, KeepsPiecesAsWritten) {
  EXPECT_EQ(SplitList("a, b,,c"), (std::vector<std::string>{"a", " b", "", "c"}));
  EXPECT_EQ(SplitList("apache,inode:*"), (std::vector<std::string>{"apache", "inode:*"}));
  EXPECT_EQ(SplitList(","), (std::vector<std::string>{"", ""}));
}

TEST(SplitList, BlankGivesEmptyList) {
  EXPECT_TRUE(SplitList("").empty());
  EXPECT_TRUE(SplitList(" \t ").empty());
}

TEST(Config, UnsetOptionsGetTheRunningAgentsDefaults) {
  Config cfg;
  cfg.Tick = Duration(0);
  cfg.ProbeTimeout = Duration(-5);
  cfg.Hysteresis = 0;
  auto c = completeConfig(cfg);
  EXPECT_EQ(c.Tick, 5s);
  EXPECT_EQ(c.ProbeTimeout, 10s);
  EXPECT_EQ(c.Hysteresis, 3);
  cfg.Tick = 1ns;
  cfg.ProbeTimeout = 90s;
  cfg.Hysteresis = 1;
  c = completeConfig(cfg);
  EXPECT_EQ(c.Tick, 1ns);
  EXPECT_EQ(c.ProbeTimeout, 90s);
  EXPECT_EQ(c.Hysteresis, 1);
}

}  // namespace
}  // namespace korvid::monitor

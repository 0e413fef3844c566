// The exact texts of a threshold's bounds, and the errors the check, threshold
// and trend point readers give: what a change to how the records are declared
// must leave as it is.
#include <gtest/gtest.h>

#include "base/json_parse.h"
#include "monitor/check.h"
#include "monitor/config.h"
#include "monitor/trends.h"
#include "support/read_error.h"

namespace korvid::monitor {
namespace {

using korvid::testing::readError;

TEST(MonitorRecordJson, ThresholdBoundsLeftOutOnlyWhenAbsent) {
  EXPECT_EQ(*encodeJson(Threshold{}), "{}");
  // Whether a bound is written depends on its being set, not on its value: 0.0 gives "warn":0, an
  // unset crit gives no key.
  EXPECT_EQ(*encodeJson(Threshold{0.0, std::nullopt}), R"({"warn":0})");
  EXPECT_EQ(*encodeJson(Threshold{std::nullopt, -0.5}), R"({"crit":-0.5})");
  // Exponents keep the plus sign and are not padded: 1e+21 and 1e-7.
  EXPECT_EQ(*encodeJson(Threshold{1e21, 1e-7}), R"({"warn":1e+21,"crit":1e-7})");
}

TEST(MonitorRecordJson, ReadersNameTheRecordOrTheMember) {
  struct Case {
    std::string got;
    std::string want;
  };
  // A wrong type for the whole value names the record; a wrong type inside puts the member's key
  // in front. null is accepted as a whole record but not as a status. Where ts is "x" and id is 5,
  // the error is the one for id.
  const Case cases[] = {
      {readError<Check>("[]"), "json: cannot read array into check"},
      {readError<Check>("null"), "no error"},
      {readError<Check>(R"({"status":null})"), "status: json: cannot read null into status"},
      {readError<Check>(R"({"ts":"x","id":5})"), "id: json: cannot read number into string"},
      {readError<Check>(R"({"value":"1"})"), "value: json: cannot read string into number"},
      {readError<Check>(R"({"detail":{"a":1}})"), "detail: json: cannot read number into string"},
      {readError<Check>(R"({"detail":[]})"), "detail: json: cannot read array into map"},
      {readError<Threshold>(R"("x")"), "json: cannot read string into threshold"},
      {readError<Threshold>(R"({"warn":1,"crit":true})"), "crit: json: cannot read boolean into number"},
      {readError<TrendPoint>("[]"), "json: cannot read array into trend point"},
      {readError<TrendPoint>("null"), "no error"},
      {readError<TrendPoint>(R"({"t":5,"v":1})"), "t: json: cannot read number into time"},
      {readError<TrendPoint>(R"({"v":"1"})"), "v: json: cannot read string into number"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MonitorRecordJson, CheckDetailReadWholeAndNullKeepsIt) {
  // The same check is read into three times, so each expectation builds on the state the previous
  // read left.
  Check c;
  c.Detail = DetailMap{{"old", "1"}};
  ASSERT_FALSE(readJson(*parseJson(R"({"detail":null})"), c));
  EXPECT_EQ(c.Detail, (DetailMap{{"old", "1"}}));
  // The key matches whatever its case, and the new map replaces the old one instead of merging:
  // "old" is gone.
  ASSERT_FALSE(readJson(*parseJson(R"({"DETAIL":{"b":"2"}})"), c));
  EXPECT_EQ(c.Detail, (DetailMap{{"b", "2"}}));
  // The read fails on the number 3 and must leave the earlier map whole, neither emptied nor
  // partly filled.
  ASSERT_TRUE(readJson(*parseJson(R"({"detail":{"c":3}})"), c));
  EXPECT_EQ(c.Detail, (DetailMap{{"b", "2"}}));
}

}  // namespace
}  // namespace korvid::monitor

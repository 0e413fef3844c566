// The exact texts the exchange and identity records are written as, and the
// errors their readers give: what a change to how the records are declared
// must leave as it is.
#include <gtest/gtest.h>

#include "base/json_parse.h"
#include "link/push.h"
#include "support/read_error.h"

namespace korvid::link {
namespace {

using korvid::testing::readError;

// Unlike the optional members of a report, these are written even when empty: strings as "" and
// keys as null. The two bytes fb ff split into the 6-bit values 62, 63 and 60, giving "+/8=",
// which pins the standard base64 alphabet with padding and not the URL one.
TEST(LinkRecordJson, EmptyKeysAndIdentifiersAreWrittenNotLeftOut) {
  EXPECT_EQ(*encodeJson(EnrollResponse{"m-1"}), R"({"machine_id":"m-1"})");
  EXPECT_EQ(*encodeJson(EnrollResponse{}), R"({"machine_id":""})");
  EXPECT_EQ(*encodeJson(EnrollRequest{}), R"({"host":"","public_key":null})");
  EXPECT_EQ(*encodeJson(Identity{}), R"({"machine_id":"","private_key":null})");
  EXPECT_EQ(*encodeJson(Identity{"m-2", Bytes{0xfb, 0xff}}), R"({"machine_id":"m-2","private_key":"+/8="})");
}

// A value of the wrong kind for the whole record is reported with the record's name, and one
// inside it with the member's name in front, once for each level: "config: thresholds: warn: ...".
// Map keys and list positions are not part of that path, so "cpu" does not appear there. With two
// bad members, agent is reported although os comes first in the text. Machine_Id is matched
// without regard to case and reported under its declared spelling, machine_id.
TEST(LinkRecordJson, ReadersNameTheRecordOrTheMember) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {readError<Report>("[]"), "json: cannot read array into report"},
      {readError<Report>("null"), "no error"},
      {readError<Report>(R"({"os":2,"agent":1})"), "agent: json: cannot read number into string"},
      {readError<Report>(R"({"elevated":"yes"})"), "elevated: json: cannot read string into boolean"},
      {readError<Report>(R"({"ts":"yesterday"})"), R"(ts: json: invalid RFC 3339 time "yesterday")"},
      {readError<Report>(R"({"checks":{}})"), "checks: json: cannot read object into list"},
      {readError<Report>(R"({"checks":[7]})"), "checks: json: cannot read number into check"},
      {readError<Report>(R"({"checks":[{"status":"OK"}]})"), R"(checks: status: unknown status: "OK")"},
      {readError<Report>(R"({"config_version":[],"inventory":{"a":[1]}})"),
       "config_version: json: cannot read array into string"},
      {readError<ReportAnswer>(R"("x")"), "json: cannot read string into report answer"},
      {readError<ReportAnswer>(R"({"refresh":[1]})"), "refresh: json: cannot read number into string"},
      {readError<ReportAnswer>(R"({"config":{"disabled":"cpu"}})"),
       "config: disabled: json: cannot read string into list"},
      {readError<ReportAnswer>(R"({"config":{"thresholds":{"cpu":{"warn":"85"}}}})"),
       "config: thresholds: warn: json: cannot read string into number"},
      {readError<AgentConfig>("[]"), "json: cannot read array into config"},
      {readError<AgentConfig>(R"({"intervals":{"cpu":1.5}})"), "intervals: json: cannot read number 1.5 into integer"},
      {readError<AgentConfig>(R"({"site_paths":{"a":"/srv"}})"), "site_paths: json: cannot read string into list"},
      {readError<EnrollRequest>("1"), "json: cannot read number into enrolment request"},
      {readError<EnrollRequest>(R"({"host":"h","public_key":7})"), "public_key: json: cannot read number into string"},
      {readError<EnrollResponse>("true"), "json: cannot read boolean into enrolment response"},
      {readError<EnrollResponse>(R"({"Machine_Id":["m"]})"), "machine_id: json: cannot read array into string"},
      {readError<Identity>("[]"), "json: cannot read array into identity"},
      {readError<Identity>(R"({"machine_id":"m","private_key":false})"),
       "private_key: json: cannot read boolean into string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The expected text is built from the decoder's own error, so its wording may change freely; what
// is fixed here is that it follows the member name unaltered.
TEST(LinkRecordJson, BadBase64KeyNamesTheMemberAndKeepsTheCause) {
  const Result<Bytes> cause = base64Decode("%%%");
  ASSERT_FALSE(cause.ok());
  EXPECT_EQ(readError<Identity>(R"({"private_key":"%%%"})"), "private_key: " + cause.error().text());
  EXPECT_EQ(readError<EnrollRequest>(R"({"public_key":"%%%"})"), "public_key: " + cause.error().text());
}

// A null counts as a member that was not given. The fields are filled beforehand, because on fresh
// records a reader that cleared them would look the same as one that left them alone. As empty
// keys are written as null, reading such a text into a filled identity keeps the old key.
TEST(LinkRecordJson, NullMembersLeaveTheFieldsAsTheyWere) {
  Report r;
  r.Host = "kept";
  r.Inventory = R"({"sites":[]})";
  r.Checks.resize(1);
  ASSERT_FALSE(readJson(*parseJson(R"({"host":null,"inventory":null,"checks":null})"), r));
  EXPECT_EQ(r.Host, "kept");
  EXPECT_EQ(r.Inventory, R"({"sites":[]})");
  EXPECT_EQ(r.Checks.size(), 1u);

  Identity id{"m-1", Bytes(64, 1)};
  ASSERT_FALSE(readJson(*parseJson(R"({"machine_id":null,"private_key":null})"), id));
  EXPECT_EQ(id.MachineID, "m-1");
  EXPECT_EQ(id.PrivateKey, Bytes(64, 1));
}

}  // namespace
}  // namespace korvid::link

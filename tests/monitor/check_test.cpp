/*
 * Pins the JSON form of a check and of its status, in both directions, and the texts shown for
 * sizes and durations. The check tests start from one minimal check, change what they need and
 * compare the encoding with an exact string, so member order, omission and escaping are all fixed.
 * The status and formatting tests are tables centred on edge values.
 */
#include "monitor/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvid::monitor {
namespace {

const Instant kTS = Instant::fromUnixNanos(1741385700'000000000);  // 2025-03-07T22:15:00Z

Check bare() {
  Check c;
  c.ID = "cpu";
  c.Type = "cpu";
  c.TS = kTS;
  return c;
}

Result<std::string> encode(const Check& c) { return encodeJson(c); }

TEST(CheckJson, EmptyOptionalMembersAreLeftOut) {
  EXPECT_EQ(*encode(bare()), R"({"id":"cpu","type":"cpu","status":"ok","ts":"2025-03-07T22:15:00Z"})");
  Check c = bare();
  c.Detail.emplace();  // present but empty
  // Negative zero compares equal to zero, so it is left out as well. A measured value of 0
  // therefore cannot be told from an absent one in the text.
  c.Value = -0.0;
  EXPECT_EQ(*encode(c), R"({"id":"cpu","type":"cpu","status":"ok","ts":"2025-03-07T22:15:00Z"})");
}

TEST(CheckJson, FullCheckInFieldOrderDetailKeysSorted) {
  Check c = with(with(withValue(bare(), 85.5, "%"), "warn", "80"), "crit", "95");
  c.ID = "disk:C:";
  c.Type = "disk";
  c.status = Status::Warn;
  c.Msg = "Charge <élevée> & durable";
  c.TS = kTS.in(3600);
  EXPECT_EQ(*encode(c),
            R"({"id":"disk:C:","type":"disk","status":"warn","value":85.5,"unit":"%",)"
            R"("msg":"Charge \u003célevée\u003e \u0026 durable","ts":"2025-03-07T23:15:00+01:00",)"
            R"("detail":{"crit":"95","warn":"80"}})");
}

TEST(CheckJson, NonFiniteValueFailsTheEncoding) {
  EXPECT_FALSE(encode(withValue(bare(), std::nan(""), "%")).ok());
  EXPECT_FALSE(encode(withValue(bare(), std::numeric_limits<double>::infinity(), "%")).ok());
}

TEST(CheckJson, RoundTripKeepsEveryField) {
  Check c = with(withValue(bare(), 1e-7, "s"), "cause", "timeout");
  c.status = Status::Crit;
  c.Msg = "x";
  // Nanoseconds and a negative offset: the offset is compared separately below, so a reader that
  // kept the instant but moved it to UTC would fail.
  c.TS = Instant::fromUnixNanos(1741385700'123456789, -5 * 3600);
  Result<Json> j = parseJson(*encode(c));
  ASSERT_TRUE(j.ok());
  Check back;
  ASSERT_FALSE(readJson(*j, back));
  EXPECT_EQ(back.ID, c.ID);
  EXPECT_EQ(back.status, Status::Crit);
  EXPECT_EQ(back.Value, 1e-7);
  EXPECT_EQ(back.Unit, "s");
  EXPECT_EQ(back.Msg, "x");
  EXPECT_EQ(back.TS, c.TS);
  EXPECT_EQ(back.TS.offsetSeconds(), -5 * 3600);
  EXPECT_EQ(back.Detail, c.Detail);

  // Absent detail must stay absent after reading, not become an empty map.
  Check noDetail;
  ASSERT_FALSE(readJson(*parseJson(*encode(bare())), noDetail));
  EXPECT_FALSE(noDetail.Detail.has_value());
}

// A status out of range does not fail the encoding but is written as "invalid", a name the reader
// refuses, so such a check cannot be read back. Worst ranks Unknown above OK and Crit above Warn.
TEST(StatusJson, NamesAndInvalidAboveThree) {
  EXPECT_EQ(statusName(Status::OK), "ok");
  EXPECT_EQ(statusName(Status::Unknown), "unknown");
  EXPECT_EQ(statusName(Status::Warn), "warn");
  EXPECT_EQ(statusName(Status::Crit), "crit");
  EXPECT_EQ(statusName(static_cast<Status>(7)), "invalid");
  Check c = bare();
  c.status = static_cast<Status>(7);
  EXPECT_EQ(*encode(c), R"({"id":"cpu","type":"cpu","status":"invalid","ts":"2025-03-07T22:15:00Z"})");
  EXPECT_EQ(Worst(Status::Unknown, Status::OK), Status::Unknown);
  EXPECT_EQ(Worst(Status::Warn, Status::Crit), Status::Crit);
}

TEST(StatusJson, ReadingIsExactAndLeavesTheTargetOnFailure) {
  struct Case {
    const char* json;
    const char* err;
  };
  const Case bad[] = {
      {R"("OK")", R"(unknown status: "OK")"},
      {R"("Crit")", R"(unknown status: "Crit")"},
      {R"("invalid")", R"(unknown status: "invalid")"},
      {R"("")", R"(unknown status: "")"},
      {R"("warn\n")", R"(unknown status: "warn\n")"},
      {"2", "json: cannot read number into status"},
  };
  for (const Case& c : bad) {
    // Starts from Warn, so a reader that reset the target before failing would be caught.
    Status s = Status::Warn;
    Error e = readJson(*parseJson(c.json), s);
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(e.text(), c.err);
    EXPECT_EQ(s, Status::Warn);
  }
  for (Status want : {Status::OK, Status::Unknown, Status::Warn, Status::Crit}) {
    Status s = Status::Warn;
    ASSERT_FALSE(readJson(Json(statusName(want)), s));
    EXPECT_EQ(s, want);
  }
}

// The unit is chosen before rounding: 1048575 / 1024 is 1023 in integers, below 1024, so it stays
// in Ko although 1023.999 prints as 1024.0. Po is the last unit, so larger sizes just grow: 2^64 -
// 1 gives 16384.0 Po.
TEST(HumanBytes, BinaryStepsUpToPo) {
  struct Case {
    uint64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 o"},
      {512, "512 o"},
      {1023, "1023 o"},
      {1024, "1.0 Ko"},
      {1536, "1.5 Ko"},
      {1048575, "1024.0 Ko"},  // unit chosen by integer division
      {1048576, "1.0 Mo"},
      {5368709120ULL, "5.0 Go"},
      {(1ULL << 50) - 1, "1024.0 To"},
      {1ULL << 50, "1.0 Po"},
      {1ULL << 60, "1024.0 Po"},
      {1ULL << 61, "2048.0 Po"},
      {std::numeric_limits<uint64_t>::max(), "16384.0 Po"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// Below one day the value is multiplied by 24 and rounded to whole hours. 4.5 hours giving 4 is
// what tells half-to-even from the usual rounding up, as 1.5 gives 2 either way. The unit is
// picked before rounding, so 0.999 days shows as 24 hours, not as 1.0 day.
TEST(FormatDays, HoursBelowOneDayHalvesToEven) {
  struct Case {
    double days;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 heure(s)"},
      {0.5, "12 heure(s)"},
      {0.0625, "2 heure(s)"},   // 1.5 h, an exact half
      {0.1875, "4 heure(s)"},   // 4.5 h, an exact half
      {0.999, "24 heure(s)"},
      {1, "1.0 jour(s)"},
      {3.25, "3.2 jour(s)"},    // exact half, to even
      {3.75, "3.8 jour(s)"},    // exact half, to even
      {1.35, "1.4 jour(s)"},    // 1.35000000000000008882 in binary
      {-0.5, "-12 heure(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDays(c.days), c.want) << c.days;
}

}  // namespace
}  // namespace korvid::monitor

/*
 * Drives the report schedule with hand-made instants instead of a clock, so the expected turns are
 * exact to the second. The tests tell the schedule how a report went, through sent or failed, and
 * ask due whether a turn with given checks should report. The statuses handed to sent are the
 * baseline for later comparisons, so the order of the calls matters.
 */
#include "agent/schedule.h"

#include <gtest/gtest.h>

namespace korvid::agent {
namespace {

using monitor::Check;
using monitor::Status;

const Instant t0 = Instant::fromUnixNanos(1'700'000'000'000'000'000);

Check check(const std::string& id, Status s) {
  Check c;
  c.ID = id;
  c.status = s;
  return c;
}

TEST(ReportSchedule, FirstTurnIsDueThenWaitsForTheCadence) {
  auto s = newReportSchedule(60s);
  std::vector<Check> checks{check("cpu", Status::OK)};
  EXPECT_TRUE(s.due(t0, checks));
  // A zero delay leaves the 60 s base interval in force, counted from this instant, with the 60th
  // second itself already due.
  s.sent(t0, checks, Duration(0));
  EXPECT_FALSE(s.due(t0 + 59s, checks));
  EXPECT_TRUE(s.due(t0 + 60s, checks));
}

TEST(ReportSchedule, AnswerDelayReplacesTheBaseInterval) {
  auto s = newReportSchedule(60s);
  // No check is involved here, so the turn at 10 s can only come from the delay.
  s.sent(t0, {}, 10s);
  EXPECT_FALSE(s.due(t0 + 9s, {}));
  EXPECT_TRUE(s.due(t0 + 10s, {}));
}

TEST(ReportSchedule, StatusChangeReportsEarlyButNotWithinTenSeconds) {
  auto s = newReportSchedule(60s);
  s.sent(t0, {check("cpu", Status::OK)}, Duration(0));
  std::vector<Check> warn{check("cpu", Status::Warn)};
  EXPECT_FALSE(s.due(t0 + 3s, warn));
  EXPECT_FALSE(s.due(t0 + 9s, warn));
  EXPECT_TRUE(s.due(t0 + 10s, warn));
  // Undone before the gap ran out: nothing to report early.
  EXPECT_FALSE(s.due(t0 + 10s, {check("cpu", Status::OK)}));
}

TEST(ReportSchedule, NewCheckCountsAsOkAndVanishedChecksDoNotCount) {
  auto s = newReportSchedule(60s);
  s.sent(t0, {check("cpu", Status::Crit)}, Duration(0));
  // 20 s is past the ten-second gap and short of the 60 s interval, so only the comparison of
  // statuses decides.
  EXPECT_FALSE(s.due(t0 + 20s, {check("mem:physical", Status::OK)}));
  EXPECT_TRUE(s.due(t0 + 20s, {check("mem:physical", Status::Warn)}));
}

// What a report remembers replaces what the one before it remembered: a check
// kept takes its new status, a check gone is forgotten, and of a repeated
// identifier the last status counts.
TEST(ReportSchedule, EachReportReplacesTheRememberedStatuses) {
  auto s = newReportSchedule(60s);
  s.sent(t0, {check("cpu", Status::Crit), check("disk:/", Status::Warn)}, Duration(0));
  s.sent(t0 + 20s,
         {check("cpu", Status::OK), check("mem:physical", Status::Warn), check("mem:physical", Status::Crit)},
         Duration(0));
  struct Case {
    Check now;
    bool due;
  } cases[] = {
      {check("cpu", Status::OK), false},           {check("cpu", Status::Crit), true},
      {check("disk:/", Status::OK), false},        {check("disk:/", Status::Warn), true},
      {check("mem:physical", Status::Crit), false}, {check("mem:physical", Status::Warn), true},
  };
  // Asked 20 s after the second report. disk:/ at Warn is due because it was forgotten and counts
  // as OK again.
  for (const Case& c : cases)
    EXPECT_EQ(s.due(t0 + 40s, {c.now}), c.due) << c.now.ID << " " << statusName(c.now.status);
}

TEST(ReportSchedule, ZeroBaseIntervalMakesEveryTurnDue) {
  auto s = newReportSchedule(Duration(0));
  s.sent(t0, {}, Duration(0));
  EXPECT_TRUE(s.due(t0, {}));
  EXPECT_TRUE(s.due(t0 + 1s, {}));
}

TEST(ReportSchedule, FailedSendKeepsPendingChangesAndRetriesAfterTenSeconds) {
  auto s = newReportSchedule(60s);
  s.sent(t0, {check("cpu", Status::OK)}, Duration(0));
  std::vector<Check> warn{check("cpu", Status::Warn)};
  // Both waits restart from the failure: 15 + 10 = 25 s with a change pending, 15 + 60 = 75 s
  // without.
  s.failed(t0 + 15s);
  EXPECT_FALSE(s.due(t0 + 24s, warn));
  EXPECT_TRUE(s.due(t0 + 25s, warn));
  // Without a pending change the retry waits the full base interval.
  std::vector<Check> ok{check("cpu", Status::OK)};
  EXPECT_FALSE(s.due(t0 + 74s, ok));
  EXPECT_TRUE(s.due(t0 + 75s, ok));
}

}  // namespace
}  // namespace korvid::agent

#include "check_history.h"

#include <gtest/gtest.h>

#include "base/instant.h"
#include "check_timeline_view.h"
#include "storage.h"
#include "test_database.h"

namespace korvid::cp {
namespace {

class CheckHistory : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(CheckHistory);

constexpr int64_t kNowMs = 1'797'325'200'000;  // 2026-12-15T09:00:00Z
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

struct Seen {
  const char* id;
  int status;
  const char* message;
};

// Stores a report of m1 at atMs carrying these checks, as the report path does.
void report(Storage& s, int64_t atMs, const std::vector<Seen>& checks, bool readable = true) {
  ReportSummary sum;
  sum.receivedMs = atMs;
  sum.readable = readable;
  for (const Seen& c : checks) sum.checks.push_back({c.id, "probe", c.status, c.message});
  ReportRow r{0, Instant::fromUnixNanos(atMs * 1'000'000).utc().rfc3339(), "m1", "f", "krv1", 204, "{}"};
  auto id = s.addReport(r, &sum);
  ASSERT_TRUE(id) << id.error().text();
}

std::string changesText(Storage& s, int64_t sinceMs = 0) {
  auto changes = s.checkChanges("m1", sinceMs, 100);
  EXPECT_TRUE(changes) << changes.error().text();
  std::string out;
  if (!changes) return out;
  for (const CheckChange& c : *changes)
    out += c.checkId + "@" + std::to_string((c.atMs - kNowMs) / 1000) + "=" + std::to_string(c.status) + ":" + c.message + " ";
  return out;
}

// Each change of a check's status is kept once, with the message it came
// with; a check that stops being reported is marked absent once, and comes
// back as a change of its own.
TEST_P(CheckHistory, RecordsEachChangeOnceWithItsMessage) {
  testing::TestDatabase db(GetParam());
  auto s = db.open();
  ASSERT_TRUE(s) << s.error().text();
  Storage& st = **s;
  ASSERT_FALSE(st.addMachine({"m1", "f", "one", {}, "2026-12-15T09:00:00Z"}));

  report(st, kNowMs, {{"cpu", 0, "12 %"}, {"disk.C", 0, "40 %"}});
  report(st, kNowMs + 60'000, {{"cpu", 0, "15 %"}, {"disk.C", 0, "41 %"}});           // only values moved
  report(st, kNowMs + 120'000, {{"cpu", 2, "91 %"}, {"disk.C", 0, "41 %"}});          // cpu went warn
  report(st, kNowMs + 180'000, {{"cpu", 2, "93 %"}, {"cpu", 0, "repeat"}});            // disk.C gone, repeated id
  report(st, kNowMs + 240'000, {}, /*readable=*/false);                                // says nothing of checks
  report(st, kNowMs + 300'000, {{"cpu", 0, "10 %"}});                                 // disk.C stays absent once
  report(st, kNowMs + 360'000, {{"cpu", 0, "11 %"}, {"disk.C", 3, "99 %"}});          // back, crit

  EXPECT_EQ(changesText(st),
            "cpu@300=0:10 % cpu@120=2:91 % cpu@0=0:12 % "
            "disk.C@360=3:99 % disk.C@180=-1: disk.C@0=0:40 % ");
  EXPECT_EQ(changesText(st, kNowMs + 150'000), "cpu@300=0:10 % disk.C@360=3:99 % disk.C@180=-1: ");

  auto states = st.checkStates("m1");
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[1].checkId, "disk.C");
  EXPECT_EQ((*states)[1].status, 3);
  EXPECT_EQ((*states)[1].sinceMs, kNowMs + 360'000);
}

TEST_P(CheckHistory, RetentionDropsOldChangesAndKeepsTheStates) {
  testing::TestDatabase db(GetParam());
  auto s = db.open();
  ASSERT_TRUE(s);
  Storage& st = **s;
  ASSERT_FALSE(st.addMachine({"m1", "f", "one", {}, "2026-12-15T09:00:00Z"}));
  report(st, kNowMs - 40 * kDayMs, {{"old", 2, "then"}, {"cpu", 0, "ok"}});
  report(st, kNowMs - 40 * kDayMs + 1000, {{"old", 2, "then"}, {"cpu", 3, "now"}});
  ASSERT_TRUE(st.prune(RetentionPolicy{30 * kDayMs, 0}, kNowMs));
  EXPECT_EQ(changesText(st), "");
  auto states = st.checkStates("m1");
  ASSERT_TRUE(states);
  EXPECT_EQ(states->size(), 2u);
}

TEST(CheckTimelineView, AbsentChecksSayWhyAndEverythingIsEscaped) {
  const std::vector<CheckState> states = {
      {"cpu", "cpu", 0, "fine", kNowMs},
      {"updates.pending", "updates", kCheckAbsent, "", kNowMs},
      {"svc.<b>x</b>", "services", kCheckAbsent, "", kNowMs},
      {"disk.D", "disk", kCheckAbsent, "", kNowMs},
  };
  const std::string out = absentChecksView(states, monitor::NewFilter({"updates", "svc.*"}));
  EXPECT_EQ(out.find("<b>"), std::string::npos) << out;
  auto rowOf = [&](const std::string& id) {
    const size_t at = out.find(id);
    return at == std::string::npos ? std::string() : out.substr(at, out.find("</tr>", at) - at);
  };
  EXPECT_NE(rowOf("updates.pending").find("hidden by the pushed configuration"), std::string::npos);  // by its probe
  EXPECT_NE(rowOf("svc.&lt;b&gt;x").find("hidden by the pushed configuration"), std::string::npos);   // by its id
  EXPECT_NE(rowOf("disk.D").find("no longer reported"), std::string::npos);
  EXPECT_EQ(rowOf("cpu"), "");  // still reported: not listed
}

TEST(CheckTimelineView, DifferenceListsWhatChangedBetweenTwoReports) {
  auto check = [](const char* id, monitor::Status s, const char* msg, double v = 0) {
    monitor::Check c;
    c.ID = id;
    c.status = s;
    c.Msg = msg;
    c.Value = v;
    return c;
  };
  link::Report before, after;
  before.Version = "0.6.0";
  after.Version = "0.6.1";
  before.Checks = {check("same", monitor::Status::OK, "x"), check("moved", monitor::Status::OK, "12", 12),
                   check("gone", monitor::Status::Warn, "was here")};
  after.Checks = {check("same", monitor::Status::OK, "x"), check("moved", monitor::Status::Crit, "<i>99</i>", 99),
                  check("new", monitor::Status::OK, "appeared")};
  const std::string out = reportDifferenceView(before, after);
  for (const char* expected : {"Agent version", "0.6.1", ">moved<", "&lt;i&gt;99", ">gone<", ">new<"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << " in " << out;
  EXPECT_EQ(out.find(">same<"), std::string::npos) << out;
  EXPECT_NE(reportDifferenceView(before, before).find("Nothing changed"), std::string::npos);
}

}  // namespace
}  // namespace korvid::cp

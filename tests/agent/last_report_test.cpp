#include "agent/last_report.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

using korvid::testing::readBytes;
using korvid::testing::ScratchDir;

const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);

state::StatePtr open(const std::string& path) {
  Result<state::StatePtr> s = state::OpenState(path);
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? *s : nullptr;
}

LastReport onDisk(const std::string& path) {
  LastReport r;
  EXPECT_TRUE(open(path)->Get(std::string(kLastReportSection), r)) << readBytes(path);
  return r;
}

// A change of outcome reaches the file at once; the same outcome again waits
// for the state's next write.
TEST(LastReportKeeper, OutcomeChangesAreWrittenAtOnceRepeatsWait) {
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  state::StatePtr st = open(path);
  LastReportKeeper keeper(st, "https://agent:s3cret@cp.test/api/v1/report");

  ASSERT_FALSE(keeper.record(kT0, {}, monitor::Status::Warn));
  LastReport r = onDisk(path);
  EXPECT_EQ(r.At, kT0);
  EXPECT_TRUE(r.Sent);
  EXPECT_EQ(r.Status, "warn");
  EXPECT_EQ(r.Failure, "");
  EXPECT_EQ(r.URL.find("s3cret"), std::string::npos) << r.URL;
  ASSERT_TRUE(r.LastSent);
  EXPECT_EQ(*r.LastSent, kT0);

  const std::string before = readBytes(path);
  ASSERT_FALSE(keeper.record(kT0 + std::chrono::minutes(1), {}, monitor::Status::Warn));
  EXPECT_EQ(readBytes(path), before) << "a repeat is deferred";

  const Instant failedAt = kT0 + std::chrono::minutes(2);
  ASSERT_FALSE(keeper.record(failedAt, Error::New("connexion refusée"), monitor::Status::Warn));
  r = onDisk(path);
  EXPECT_EQ(r.At, failedAt);
  EXPECT_FALSE(r.Sent);
  EXPECT_EQ(r.Failure, "connexion refusée");
  EXPECT_EQ(*r.LastSent, kT0 + std::chrono::minutes(1)) << "the deferred repeat went out with it";

  // Another failure text, another status: news each time.
  ASSERT_FALSE(keeper.record(failedAt + std::chrono::minutes(1), Error::New("délai dépassé"),
                             monitor::Status::Warn));
  EXPECT_EQ(onDisk(path).Failure, "délai dépassé");
  ASSERT_FALSE(keeper.record(failedAt + std::chrono::minutes(2), {}, monitor::Status::Crit));
  EXPECT_EQ(onDisk(path).Status, "crit");
}

// The last report that went through survives a restart of the agent, and the
// first report of a run is written at once whatever came before.
TEST(LastReportKeeper, LastSentSurvivesARestart) {
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  {
    LastReportKeeper keeper(open(path), "https://cp.test/api/v1/report");
    ASSERT_FALSE(keeper.record(kT0, {}, monitor::Status::OK));
  }
  LastReportKeeper keeper(open(path), "https://cp.test/api/v1/report");
  ASSERT_FALSE(keeper.record(kT0 + std::chrono::hours(1), Error::New("hors ligne"), monitor::Status::OK));
  LastReport r = onDisk(path);
  EXPECT_FALSE(r.Sent);
  ASSERT_TRUE(r.LastSent);
  EXPECT_EQ(*r.LastSent, kT0);
}

// A failure's text is bounded; the cut falls before a UTF-8 sequence.
TEST(LastReportKeeper, FailureTextIsBounded) {
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  LastReportKeeper keeper(open(path), "https://cp.test/api/v1/report");
  const std::string atBound(kMaxLastReportErrorBytes, 'x');
  ASSERT_FALSE(keeper.record(kT0, Error::New(atBound), monitor::Status::OK));
  EXPECT_EQ(onDisk(path).Failure, atBound);
  // One past the bound, with a two-byte letter across it.
  const std::string past = std::string(kMaxLastReportErrorBytes - 1, 'x') + "é";
  ASSERT_FALSE(keeper.record(kT0, Error::New(past), monitor::Status::OK));
  EXPECT_EQ(onDisk(path).Failure, std::string(kMaxLastReportErrorBytes - 1, 'x') + "…");
}

// An agent that knows nothing of the section (an older one, or the reset
// command keeping other sections) writes it back as it found it.
TEST(LastReportKeeper, ReadersThatDoNotKnowTheSectionKeepIt) {
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  LastReportKeeper keeper(open(path), "https://cp.test/api/v1/report");
  ASSERT_FALSE(keeper.record(kT0, {}, monitor::Status::OK));
  const std::optional<std::string> section = open(path)->raw(std::string(kLastReportSection));
  ASSERT_TRUE(section);

  state::StatePtr older = open(path);
  ASSERT_FALSE(older->PutNow("eset_log", std::map<std::string, int64_t>{{"count", 1}}));
  EXPECT_EQ(open(path)->raw(std::string(kLastReportSection)), section);
}

}  // namespace
}  // namespace korvid::agent

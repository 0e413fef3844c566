/*
 * Tests the reading of a threat log into checks, where a remembered count of records keeps a
 * detection from being reported on each run. A run splits the log at its separators, skips as many
 * records as the memory counts, turns the rest into checks and stores the new total. That total is
 * stored within the same call, so the next run starts from it. The tests write logs to a scratch
 * folder and look at both the checks returned and the count left behind, also for logs that are
 * missing, unreadable, too large or replaced.
 */
#include "probes/eset_threats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "probes/eset_log_fixture.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using namespace korvid::testing;
using monitor::Status;

// A threat log in a scratch folder, read the way the probe reads it, with the
// memory in a real state file beside it.
struct LogRun {
  // Declared first, so destroyed last: the folder outlives the state and source that point into
  // it.
  ScratchDir dir;
  state::StatePtr st;
  ThreatLogSource src;

  LogRun() {
    st = *state::OpenState(dir.path("state/korvid.json"));
    src.logPath = dir.path("virlog.dat");
    src.statePath = dir.path("legacy/eset-log-state.json");
    src.state = st;
  }
  // Replaces the whole log, so a grown log must be passed in full. Tests that need the file
  // missing or its reading to fail call threatChecks directly.
  std::vector<monitor::Check> run(const std::string& log) {
    writeBytes(src.logPath, log);
    return threatChecks(src);
  }
  std::optional<int64_t> memory() const { return loadESETLogStateFrom(st, src.statePath); }
};

std::vector<std::string> ids(const std::vector<monitor::Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.ID);
  return out;
}

// The separator goes before each record, not after it. The last record therefore ends with the
// file and still counts, and an empty list gives a header with no records.
std::string logOf(const std::vector<std::string>& records) {
  std::string log = esetHeader();
  for (const auto& r : records) log += kESETSeparator + r;
  return log;
}

const std::string kHash0 = "000102030405060708090a0b0c0d0e0f10111213";
const std::string kHash1 = "101112131415161718191a1b1c1d1e1f20212223";
const std::string kHash2 = "202122232425262728292a2b2c2d2e2f30313233";

TEST(ESETThreats, SampleLogChecks) {
  LogRun r;
  auto checks = r.run(esetSampleLog());
  ASSERT_EQ(checks.size(), 6u);
  // A record with a full object hash is identified by it. The others fall back on their position
  // from 0 and their time, which keeps the two empty records, 4 and 5, apart although their time
  // part is the same.
  EXPECT_EQ(ids(checks), (std::vector<std::string>{
                             "antivirus:threat:" + kHash0,
                             "antivirus:threat:" + kHash1,
                             "antivirus:threat:" + kHash2,
                             "antivirus:threat:3:" + std::to_string(kESETTime3),
                             "antivirus:threat:4:-62135596800",
                             "antivirus:threat:5:-62135596800",
                         }));
  for (const auto& c : checks) {
    EXPECT_EQ(c.Type, "antivirus");
    EXPECT_EQ(c.status, Status::Crit);
    ASSERT_TRUE(c.Detail);
    for (const char* key : {"user", "prog_name", "virus_db", "detected_at"})
      EXPECT_TRUE(c.Detail->count(key)) << c.ID << " " << key;
  }
  const monitor::Check& c0 = checks[0];
  EXPECT_EQ(c0.Msg,
            "détection ESET : Win32/Agent.XYZ cheval de Troie "
            "(C:\\Users\\alice\\Downloads\\invoice.exe)");
  // Compares the whole map, so an added or lost key fails too. The expected time is converted to
  // local time here as well, which keeps the test independent of the machine's time zone.
  EXPECT_EQ(*c0.Detail, (monitor::DetailMap{
                            {"user", "CORP\\alice"},
                            {"prog_name", "C:\\Program Files\\Browser\\browser.exe"},
                            {"virus_db", "31245 (20250307)"},
                            {"detected_at", Instant::fromUnixNanos(kESETTime0 * 1'000'000'000)
                                                .local()
                                                .dateMinute()},
                            {"object_hash", kHash0},
                            {"immediate", "true"},
                        }));
  // No hash, or a cut one: no object_hash detail. The empty record has empty texts.
  EXPECT_FALSE(checks[3].Detail->count("object_hash"));
  EXPECT_EQ(checks[3].Msg, "détection ESET : HTML/Phishing (mail.eml)");
  EXPECT_EQ(checks[5].Msg, "détection ESET :  ()");
  EXPECT_EQ(checks[5].Detail->at("user"), "");
  EXPECT_EQ(r.memory(), 6);
}

TEST(ESETThreats, MemoryBetweenRuns) {
  const std::string rec0 = esetFullRecord(0), rec1 = esetFullRecord(1), rec2 = esetFullRecord(2);
  const std::string rec3 = esetCutHashRecord();
  struct Step {
    const char* name;
    std::string log;
    std::vector<std::string> ids;
    int64_t memory;
  };
  // Each step starts from the count the step before it left, so their order matters. A log with
  // fewer records than remembered is taken for a new one: after 4, a log of 2 is reported from its
  // start and 2 is stored. At 2, a log of 4 yields only records 2 and 3, whose equal hashes give
  // the same ID twice, as duplicates are not merged. A log with no separator stores 0, so the next
  // record counts as new.
  const Step steps[] = {
      {"three records, nothing remembered", logOf({rec0, rec1, rec2}),
       {"antivirus:threat:" + kHash0, "antivirus:threat:" + kHash1, "antivirus:threat:" + kHash2},
       3},
      {"the same log again", logOf({rec0, rec1, rec2}), {}, 3},
      {"a fourth record appended", logOf({rec0, rec1, rec2, rec3}),
       {"antivirus:threat:3:" + std::to_string(kESETTime3)},
       4},
      {"replaced by a shorter log", logOf({rec2, rec1}),
       {"antivirus:threat:" + kHash2, "antivirus:threat:" + kHash1},
       2},
      {"same object hash twice", logOf({rec2, rec1, rec0, rec0}),
       {"antivirus:threat:" + kHash0, "antivirus:threat:" + kHash0},
       4},
      {"no separator at all", esetHeader() + rec0, {}, 0},
      {"records again after an empty log", logOf({rec1}), {"antivirus:threat:" + kHash1}, 1},
  };
  LogRun r;
  for (const Step& s : steps) {
    EXPECT_EQ(ids(r.run(s.log)), s.ids) << s.name;
    EXPECT_EQ(r.memory(), s.memory) << s.name;
  }
}

TEST(ESETThreats, CountWrittenOnlyWhenItChanges) {
  LogRun r;
  r.run(esetSampleLog());
  ASSERT_TRUE(exists(r.st->path()));
  // An unchanged count leaves the file alone: removed, it is not written again.
  std::filesystem::remove(r.st->path());
  // An empty result also shows that the count came from the open state, since its file has just
  // been removed.
  EXPECT_TRUE(r.run(esetSampleLog()).empty());
  EXPECT_FALSE(exists(r.st->path()));
  // A section holding another count, or one that does not decode, is rewritten.
  r.st->putRaw("eset_log", R"({"last_count":"six"})");
  EXPECT_EQ(r.run(esetSampleLog()).size(), 6u) << "unreadable memory reads as none";
  // The exact text shows that the undecodable section was replaced, not added to.
  EXPECT_EQ(readBytes(r.st->path()), "{\n  \"eset_log\": {\n    \"last_count\": 6\n  }\n}");
}

TEST(ESETThreats, MissingOrUnreadableLog) {
  LogRun r;
  r.st->putRaw("eset_log", R"({"last_count":2})");
  // Missing: ESET has logged nothing yet. No check, memory as it was.
  EXPECT_TRUE(threatChecks(r.src).empty());
  EXPECT_EQ(r.memory(), 2);

  // Unlike a missing file, a failed read must be reported, and the remembered 2 must survive it.
  r.src.read = [](const std::string& path, size_t) -> Result<std::string> {
    return Error::New("open " + path + ": Access is denied.");
  };
  auto checks = threatChecks(r.src);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "antivirus:log");
  EXPECT_EQ(checks[0].Type, "antivirus");
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg,
            "journal des menaces ESET illisible : open " + r.src.logPath + ": Access is denied.");
  EXPECT_EQ(r.memory(), 2);
}

TEST(ESETThreats, LogPastTheSizeBound) {
  LogRun r;
  const std::string log = esetSampleLog();
  // The bound is inclusive: a log of exactly maxBytes is read. One byte less refuses it.
  r.src.maxBytes = log.size();
  EXPECT_EQ(r.run(log).size(), 6u);
  r.src.maxBytes = log.size() - 1;
  auto checks = r.run(log + kESETSeparator);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "antivirus:log");
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_NE(checks[0].Msg.find("larger than " + std::to_string(log.size() - 1) + " bytes"),
            std::string::npos)
      << checks[0].Msg;
  // The refused log held a seventh record. The count stays at 6, so that record is not marked as
  // reported.
  EXPECT_EQ(r.memory(), 6);
}

TEST(ESETThreats, FloodOfRecordsIsCountedPastTheBound) {
  LogRun r;
  r.src.maxChecks = 3;
  std::string log = esetHeader();
  for (int i = 0; i < 10; ++i) log += kESETSeparator;
  auto checks = r.run(log);
  // Of 10 new records the first 3 get a check each and a fourth check sums up the other 7. All 10
  // are remembered, so those 7 are not detailed by a later run.
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[2].ID, "antivirus:threat:2:-62135596800");
  EXPECT_EQ(checks[3].ID, "antivirus:threat:more");
  EXPECT_EQ(checks[3].status, Status::Crit);
  EXPECT_EQ(checks[3].Msg, "7 autres détections ESET non détaillées (3 au plus par passage)");
  EXPECT_EQ(r.memory(), 10);
  // Exactly at the bound: no extra check.
  log += kESETSeparator + kESETSeparator + kESETSeparator;
  // 13 records less the 10 remembered leave 3, which just fits the bound.
  EXPECT_EQ(r.run(log).size(), 3u);
  EXPECT_EQ(r.memory(), 13);
}

TEST(ESETThreats, NegativeMemoryCountsAsNone) {
  LogRun r;
  r.st->putRaw("eset_log", R"({"last_count":-4})");
  // Used as it stands, -4 would be no valid position to start from; it is read as 0 and then
  // replaced by 1.
  EXPECT_EQ(r.run(logOf({esetFullRecord(0)})).size(), 1u);
  EXPECT_EQ(r.memory(), 1);
}

TEST(ESETThreats, StandaloneFileWithoutAStore) {
  ScratchDir dir;
  const std::string path = dir.path("Kestrelon/eset-log-state.json");
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), std::nullopt);
  saveESETLogStateTo(nullptr, path, 5);  // creates the missing folder
  EXPECT_EQ(readBytes(path), R"({"last_count":5})");
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), 5);
  writeBytes(path, "{not json");
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), std::nullopt);

  ThreatLogSource src;
  src.logPath = dir.path("virlog.dat");
  src.statePath = path;
  // The state file still holds the broken text written above, so the first run reports both
  // records and overwrites it with 2. The second run finds that count and reports none.
  writeBytes(src.logPath, logOf({esetFullRecord(0), esetFullRecord(1)}));
  EXPECT_EQ(threatChecks(src).size(), 2u);
  EXPECT_EQ(threatChecks(src).size(), 0u);
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), 2);
}

}  // namespace
}  // namespace korvid::probes

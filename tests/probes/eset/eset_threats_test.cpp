#include "probes/eset/eset_threats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/files.h"
#include "probes/eset/eset_log_fixture.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using namespace korvid::testing;
using monitor::Status;

// A threat log in a scratch folder, read the way the probe reads it, with the
// memory in a real state file beside it. Each run's checks are delivered
// unless the test says otherwise.
struct LogRun {
  ScratchDir dir;
  state::StatePtr st;
  ThreatLogSource src;
  std::optional<ThreatLog> log;

  LogRun() {
    st = *state::OpenState(dir.path("state/korvid.json"));
    src.logPath = dir.path("virlog.dat");
    src.statePath = dir.path("legacy/eset-log-state.json");
    src.state = st;
  }
  ThreatLog& reader() {
    if (!log) log.emplace(src);
    return *log;
  }
  std::vector<monitor::Check> run(const std::string& bytes, bool delivered = true) {
    writeBytes(src.logPath, bytes);
    return runAsIs(delivered);
  }
  std::vector<monitor::Check> runAsIs(bool delivered = true) {
    auto checks = reader().Run(Context::background());
    if (delivered) reader().Delivered();
    return checks;
  }
  std::optional<int64_t> memory() const { return loadESETLogStateFrom(st, src.statePath); }
};

std::vector<std::string> ids(const std::vector<monitor::Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.ID);
  return out;
}

std::string logOf(const std::vector<std::string>& records) {
  std::string log = esetHeader();
  for (const auto& r : records) log += kESETSeparator + r;
  return log;
}

std::string positionID(int index) { return "antivirus:threat:" + std::to_string(index) + ":-62135596800"; }

const std::string kHash0 = "000102030405060708090a0b0c0d0e0f10111213";
const std::string kHash1 = "101112131415161718191a1b1c1d1e1f20212223";
const std::string kHash2 = "202122232425262728292a2b2c2d2e2f30313233";

TEST(ESETThreats, SampleLogChecks) {
  LogRun r;
  auto checks = r.run(esetSampleLog());
  // The file ends inside its last record, which waits for a run that finds
  // the file unchanged.
  ASSERT_EQ(checks.size(), 5u);
  EXPECT_EQ(ids(checks), (std::vector<std::string>{
                             "antivirus:threat:" + kHash0,
                             "antivirus:threat:" + kHash1,
                             "antivirus:threat:" + kHash2,
                             "antivirus:threat:3:" + std::to_string(kESETTime3),
                             positionID(4),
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
  // Like every check, a detection goes through hysteresis: no mark lets it by.
  EXPECT_EQ(*c0.Detail, (monitor::DetailMap{
                            {"user", "CORP\\alice"},
                            {"prog_name", "C:\\Program Files\\Browser\\browser.exe"},
                            {"virus_db", "31245 (20250307)"},
                            {"detected_at", filetimeToTime(filetimeOf(kESETTime0)).localDateMinute()},
                            {"object_hash", kHash0},
                        }));
  // No hash, or a cut one: no object_hash detail. The empty record has empty texts.
  EXPECT_FALSE(checks[3].Detail->count("object_hash"));
  EXPECT_EQ(checks[3].Msg, "détection ESET : HTML/Phishing (mail.eml)");
  EXPECT_EQ(checks[4].Msg, "détection ESET :  ()");
  EXPECT_EQ(checks[4].Detail->at("user"), "");
  EXPECT_EQ(r.memory(), 5);

  EXPECT_EQ(ids(r.runAsIs()), std::vector<std::string>{positionID(5)});
  EXPECT_EQ(r.memory(), 6);
  EXPECT_TRUE(r.runAsIs().empty());
}

TEST(ESETThreats, MemoryBetweenRuns) {
  const std::string rec0 = esetFullRecord(0), rec1 = esetFullRecord(1), rec2 = esetFullRecord(2);
  const std::string rec3 = esetCutHashRecord();
  const std::string h0 = "antivirus:threat:" + kHash0, h1 = "antivirus:threat:" + kHash1,
                    h2 = "antivirus:threat:" + kHash2;
  struct Step {
    const char* name;
    std::string log;
    std::vector<std::string> ids;
    int64_t memory;
  };
  const Step steps[] = {
      {"three records, nothing remembered", logOf({rec0, rec1, rec2}), {h0, h1}, 2},
      {"the same log again: its last record is whole", logOf({rec0, rec1, rec2}), {h2}, 3},
      {"and again", logOf({rec0, rec1, rec2}), {}, 3},
      {"a fourth record appended", logOf({rec0, rec1, rec2, rec3}), {}, 3},
      {"the fourth one unchanged", logOf({rec0, rec1, rec2, rec3}),
       {"antivirus:threat:3:" + std::to_string(kESETTime3)}, 4},
      {"replaced by a shorter log", logOf({rec2, rec1}), {h2}, 1},
      {"its last record unchanged", logOf({rec2, rec1}), {h1}, 2},
      {"same object hash twice", logOf({rec2, rec1, rec0, rec0}), {h0}, 3},
      {"the last one unchanged", logOf({rec2, rec1, rec0, rec0}), {h0}, 4},
      {"no separator at all", esetHeader() + rec0, {}, 0},
      {"records again after an empty log", logOf({rec1}), {}, 0},
      {"that record unchanged", logOf({rec1}), {h1}, 1},
  };
  LogRun r;
  for (const Step& s : steps) {
    EXPECT_EQ(ids(r.run(s.log)), s.ids) << s.name;
    EXPECT_EQ(r.memory(), s.memory) << s.name;
  }
}

TEST(ESETThreats, ALogReplacedByALongerOneIsReadFromItsStart) {
  const std::string rec0 = esetFullRecord(0), rec1 = esetFullRecord(1), rec2 = esetFullRecord(2);
  LogRun r;
  EXPECT_EQ(r.run(logOf({rec0, rec1}) + kESETSeparator).size(), 2u);
  EXPECT_EQ(r.memory(), 2);
  // A new log with more records than the memory counts: its first two are
  // new detections too.
  auto checks = r.run(logOf({rec2, esetCutHashRecord(), rec1, rec0}) + kESETSeparator);
  EXPECT_EQ(ids(checks), (std::vector<std::string>{"antivirus:threat:" + kHash2,
                                                   "antivirus:threat:1:" + std::to_string(kESETTime3),
                                                   "antivirus:threat:" + kHash1,
                                                   "antivirus:threat:" + kHash0}));
  EXPECT_EQ(r.memory(), 4);
  // The same log grown is not taken for another.
  EXPECT_EQ(ids(r.run(logOf({rec2, esetCutHashRecord(), rec1, rec0, rec1}) + kESETSeparator)),
            std::vector<std::string>{"antivirus:threat:" + kHash1});
  // A memory written before the digest was kept still counts.
  r.st->putRaw("eset_log", R"({"last_count":3})");
  // (The record begun after the last separator is found unchanged this time.)
  EXPECT_EQ(ids(r.runAsIs()), (std::vector<std::string>{"antivirus:threat:" + kHash0,
                                                        "antivirus:threat:" + kHash1, positionID(5)}));
}

TEST(ESETThreats, AHalfWrittenRecordIsReportedWholeOnceWritten) {
  const std::string rec0 = esetFullRecord(0), rec1 = esetFullRecord(1), rec2 = esetFullRecord(2);
  LogRun r;
  // Caught in the middle of its object's name.
  const std::string half = rec1.substr(0, 60);
  EXPECT_EQ(ids(r.run(logOf({rec0, half}))), std::vector<std::string>{"antivirus:threat:" + kHash0});
  EXPECT_EQ(r.memory(), 1);
  // Written on since: still not settled.
  EXPECT_TRUE(r.run(logOf({rec0, rec1.substr(0, 150)})).empty());
  // Whole, with the next record begun behind it.
  auto checks = r.run(logOf({rec0, rec1, rec2.substr(0, 30)}));
  ASSERT_EQ(ids(checks), std::vector<std::string>{"antivirus:threat:" + kHash1});
  EXPECT_EQ(checks[0].Msg, "détection ESET : Bad\uFFFDX (C:\\Temp\\\U0001F600.exe)");
  EXPECT_EQ(r.memory(), 2);
}

TEST(ESETThreats, ARunWhoseChecksWereNotDeliveredIsReadAgain) {
  LogRun r;
  const std::string log = logOf({esetFullRecord(0), esetFullRecord(1)}) + kESETSeparator;
  EXPECT_EQ(r.run(log, false).size(), 2u);
  EXPECT_EQ(r.memory(), std::nullopt);
  // The record begun after the last separator is whole by now.
  EXPECT_EQ(r.runAsIs(false).size(), 3u);
  EXPECT_EQ(r.runAsIs().size(), 3u);
  EXPECT_EQ(r.memory(), 3);
  EXPECT_TRUE(r.runAsIs().empty());
  // Confirming twice stores nothing more.
  r.reader().Delivered();
  EXPECT_EQ(r.memory(), 3);
}

TEST(ESETThreats, CountWrittenOnlyWhenItChanges) {
  LogRun r;
  r.run(esetSampleLog());
  r.runAsIs();
  ASSERT_TRUE(exists(r.st->path()));
  // An unchanged memory leaves the file alone: removed, it is not written again.
  std::filesystem::remove(r.st->path());
  EXPECT_TRUE(r.runAsIs().empty());
  EXPECT_FALSE(exists(r.st->path()));
  // A section holding another count, or one that does not decode, is rewritten.
  r.st->putRaw("eset_log", R"({"last_count":"six"})");
  EXPECT_EQ(r.runAsIs().size(), 6u) << "unreadable memory reads as none";
  const std::string saved = readBytes(r.st->path());
  EXPECT_NE(saved.find("\"last_count\": 6"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"first_record\": \""), std::string::npos) << saved;
}

TEST(ESETThreats, MissingOrUnreadableLog) {
  LogRun r;
  r.st->putRaw("eset_log", R"({"last_count":2})");
  // Missing: ESET has logged nothing yet. No check, memory as it was.
  EXPECT_TRUE(r.runAsIs().empty());
  EXPECT_EQ(r.memory(), 2);

  r.src.open = [](const std::string& path) -> Result<LogChunks> {
    return Error::New("open " + path + ": Access is denied.");
  };
  r.log.reset();
  auto checks = r.runAsIs();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "antivirus:log");
  EXPECT_EQ(checks[0].Type, "antivirus");
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg,
            "journal des menaces ESET illisible : open " + r.src.logPath + ": Access is denied.");
  EXPECT_EQ(r.memory(), 2);

  // A reading that fails half-way, or a run whose context ended, moves nothing.
  r.src.open = [](const std::string&) -> Result<LogChunks> {
    return LogChunks([](char*, size_t) -> Result<size_t> { return Error::New("read: I/O error"); });
  };
  r.log.reset();
  checks = r.runAsIs();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Msg, "journal des menaces ESET illisible : read: I/O error");
  r.src.open = openThreatLog;
  r.log.reset();
  writeBytes(r.src.logPath, esetSampleLog());
  auto ended = Context::withCancel(Context::background());
  ended->cancel();
  checks = r.reader().Run(ended);
  r.reader().Delivered();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "antivirus:log");
  EXPECT_EQ(r.memory(), 2);
}

TEST(ESETThreats, PiecesOfAnySizeSplitTheLogAlike) {
  // Separators and records cut across the pieces the file is read in.
  const std::string log = esetSampleLog() + kESETSeparator + esetFullRecord(2) + kESETSeparator;
  std::vector<std::string> whole;
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(8), size_t(9), size_t(64), size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    LogRun r;
    r.src.chunk = chunk;
    auto checks = r.run(log);
    std::vector<std::string> got;
    for (const auto& c : checks) got.push_back(c.ID + " " + c.Msg + " " + c.Detail->at("user"));
    ASSERT_EQ(got.size(), 7u);
    if (whole.empty()) whole = got;
    EXPECT_EQ(got, whole);
  }
}

TEST(ESETThreats, AFloodOfRecordsIsReportedOverSeveralRunsEachOnce) {
  LogRun r;
  r.src.maxChecks = 100;
  // 152 records; the file ends inside the last one.
  std::string log = esetHeader();
  for (int i = 0; i < 152; ++i) log += kESETSeparator;
  std::vector<std::string> seen = ids(r.run(log));
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(r.memory(), 100);
  auto next = ids(r.runAsIs());
  EXPECT_EQ(next.size(), 52u);
  seen.insert(seen.end(), next.begin(), next.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 152; ++i) expected.push_back(positionID(i));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(r.memory(), 152);
  EXPECT_TRUE(r.runAsIs().empty());

  // The bytes taken in one run are bounded too: a record past it waits.
  LogRun big;
  big.src.maxRunBytes = 2 * esetFullRecord(0).size();
  const std::string three = logOf({esetFullRecord(0), esetFullRecord(1), esetFullRecord(2)});
  EXPECT_EQ(big.run(three).size(), 2u);
  EXPECT_EQ(big.runAsIs().size(), 1u);
  EXPECT_EQ(big.memory(), 3);
}

TEST(ESETThreats, ARecordPastItsBoundKeepsWhatLiesWithin) {
  LogRun r;
  r.src.maxRecordBytes = 64;
  const std::string rec = esetFullRecord(0);  // its infiltration lies past 64 bytes
  auto checks = r.run(logOf({rec}) + kESETSeparator);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Msg, "détection ESET :  ()");
  EXPECT_EQ(checks[0].Detail->at("virus_db"), "31245 (20250307)");
}

TEST(ESETThreats, NegativeMemoryCountsAsNone) {
  LogRun r;
  r.st->putRaw("eset_log", R"({"last_count":-4})");
  EXPECT_EQ(r.run(logOf({esetFullRecord(0)}) + kESETSeparator).size(), 1u);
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
  writeBytes(src.logPath, logOf({esetFullRecord(0), esetFullRecord(1)}) + kESETSeparator);
  ThreatLog log(src);
  EXPECT_EQ(log.Run(Context::background()).size(), 2u);
  log.Delivered();
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), 2);
  EXPECT_EQ(log.Run(Context::background()).size(), 1u) << "the empty record begun last";
  log.Delivered();
  EXPECT_EQ(log.Run(Context::background()).size(), 0u);
  EXPECT_EQ(loadESETLogStateFrom(nullptr, path), 3);
}

}  // namespace
}  // namespace korvid::probes

/*
 * Tests the state store, which keeps named JSON sections in memory and writes them to one file.
 * Put changes memory only; PutNow, ResetExcept and a successful Migrate also write, while Flush
 * writes if something changed and, unless forced, if fifteen minutes have passed since the last
 * write. Many tests therefore change a section, flush at a chosen instant and read the file's
 * bytes to see whether a write took place. As with every Error here, a false result from a writing
 * call means success, whereas false from Get means that nothing was decoded.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "state/older_file_warning.h"
#include "support/fake_clock.h"
#include "support/scratch_dir.h"

namespace korvid::state {
namespace {

using korvid::testing::exists;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// The separator marks off the nine digits of nanoseconds from the whole seconds.
const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);

using Counts = std::map<std::string, int64_t>;

// Opens a store without a logger. ASSERT macros only work in functions returning void, so a
// failure is recorded with EXPECT and null is returned; callers that check the pointer stop before
// using it.
StatePtr open(const std::string& path) {
  Result<StatePtr> s = OpenState(path);
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? *s : nullptr;
}

// Opening is purely a read: neither the file nor its missing folders are created until there is
// something to store.
TEST(StateOpen, MissingFileOrFolderGivesAnEmptyStoreAndNoFile) {
  ScratchDir dir;
  std::string path = dir.path("absent/folder/korvid.json");
  StatePtr s = open(path);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->raw("identity"));
  // Nothing changed: even a forced flush leaves the disk alone.
  EXPECT_FALSE(s->Flush(true, kT0));
  EXPECT_FALSE(exists(dir.path("absent")));
}

// Content that is not one JSON object makes the open fail instead of yielding an empty store,
// which a later write would put in place of the damaged file.
TEST(StateOpen, UnreadableFileIsReportedAndLeftUntouched) {
  struct Case {
    const char* name;
    std::string content;
    const char* cause;
  };
  const Case cases[] = {
      {"zero bytes", "", "unexpected end of JSON input"},
      {"truncated", "{\n  \"identity\": {\n    \"machine_id\": \"m-1", "unexpected end of JSON input"},
      {"list", "[1, 2]", "json: cannot read array into object"},
      {"text", "\"korvid\"", "json: cannot read string into object"},
      {"garbage after", "{} {}", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.path("korvid.json");
    writeBytes(path, c.content);
    Result<StatePtr> s = OpenState(path);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(is(s.error(), ErrStateUnreadable()));
    EXPECT_EQ(s.error().text(), "fichier d'état de l'agent illisible (" + path + ") : " + c.cause);
    EXPECT_EQ(readBytes(path), c.content) << c.name;
    // One entry in the folder means no backup or temporary file was made beside the unreadable
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir()), {}), 1) << c.name;
  }
}

// A folder at the path exists but cannot be read as a file, so it must count as unreadable and not
// as missing.
TEST(StateOpen, PathThatCannotBeReadIsUnreadable) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  std::filesystem::create_directory(path);
  Result<StatePtr> s = OpenState(path);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(is(s.error(), ErrStateUnreadable()));
  // rfind with position 0 tests for a prefix; the cause after it is left open.
  EXPECT_EQ(s.error().text().rfind("fichier d'état de l'agent illisible (" + path + ") : ", 0), 0u);
}

// The bound itself is allowed. The message gives it as 67108864 bytes, which is 64 × 1024 × 1024.
TEST(StateOpen, FileAtTheBoundIsReadAndOnePastItIsUnreadable) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  // Valid JSON either way: only the length can make it unreadable.
  std::string content = "{\"a\":1}";
  // Spaces after the value are legal JSON, so padding reaches the length without changing the
  // meaning.
  content.resize(kMaxStateBytes, ' ');
  writeBytes(path, content);
  Result<StatePtr> atBound = OpenState(path);
  ASSERT_TRUE(atBound.ok()) << atBound.error().text();
  EXPECT_EQ((*atBound)->raw("a"), "1");

  content.push_back(' ');
  writeBytes(path, content);
  Result<StatePtr> past = OpenState(path);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(is(past.error(), ErrStateUnreadable()));
  EXPECT_EQ(past.error().text(),
            "fichier d'état de l'agent illisible (" + path + ") : plus de 67108864 octets");
  EXPECT_EQ(std::filesystem::file_size(path), kMaxStateBytes + 1) << "left untouched";
}

// A file holding only null opens like an empty object, and since nothing is marked as changed, a
// forced flush does not normalise it to "{}".
TEST(StateOpen, NullFileIsAnEmptyStore) {
  for (const char* content : {"null", " null\n"}) {
    ScratchDir dir;
    std::string path = dir.path("korvid.json");
    writeBytes(path, content);
    StatePtr s = open(path);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->raw("identity"));
    EXPECT_FALSE(s->Flush(true, kT0)) << "nothing changed";
    EXPECT_EQ(readBytes(path), content);
  }
}

// Sections are written in name order, but inside a section the keys keep their order and the
// values their exact text. 1.50 keeps its zero, the 23-digit number keeps every digit and the
// escapes stay escapes, none of which would be sure to survive decoding and encoding again. Only
// the whitespace is redone, so "[ ]" becomes "[]".
TEST(StateFile, SectionsSortedReindentedWithValueBytesKept) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  writeBytes(path,
             R"({"identity":{"machine_id":"m-1","key":"a\u00e9\/<"},)"
             R"( "config" : {"version":"v1","ratio":1.50,"big":12345678901234567890123,"list":[ ],"o":{}}})");
  StatePtr s = open(path);
  ASSERT_TRUE(s);
  // Changes one section so that the flush has a reason to write; the two sections read from the
  // file are then rewritten with it.
  s->Put("eset_log", Counts{{"count", 3}});
  ASSERT_FALSE(s->Flush(true, kT0));
  EXPECT_EQ(readBytes(path),
            "{\n"
            "  \"config\": {\n"
            "    \"version\": \"v1\",\n"
            "    \"ratio\": 1.50,\n"
            "    \"big\": 12345678901234567890123,\n"
            "    \"list\": [],\n"
            "    \"o\": {}\n"
            "  },\n"
            "  \"eset_log\": {\n"
            "    \"count\": 3\n"
            "  },\n"
            "  \"identity\": {\n"
            "    \"machine_id\": \"m-1\",\n"
            "    \"key\": \"a\\u00e9\\/<\"\n"
            "  }\n"
            "}");

  // Reopened, every section reads back the same.
  StatePtr again = open(path);
  ASSERT_TRUE(again);
  Counts counts;
  ASSERT_TRUE(again->Get("eset_log", counts));
  EXPECT_EQ(counts.at("count"), 3);
  // Whitespace is stripped before comparing, because the file was indented when written and only
  // the values have to match.
  EXPECT_EQ(*compactJson(*again->raw("identity")), R"({"machine_id":"m-1","key":"a\u00e9\/<"})");
}

// ResetExcept drops "config" and writes by itself, without a Flush; naming a section that does not
// exist does not create it.
TEST(StateFile, EmptyStoreIsWrittenAsTwoCharacters) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  s->Put("config", Counts{});
  ASSERT_FALSE(s->ResetExcept({"identity"}));
  EXPECT_EQ(readBytes(path), "{}");
}

TEST(StateSections, GetPutAndUndecodableSections) {
  ScratchDir dir;
  StatePtr s = open(dir.path("korvid.json"));
  ASSERT_TRUE(s);
  Counts counts;
  EXPECT_FALSE(s->Get("eset_log", counts)) << "missing section";

  s->Put("eset_log", Counts{{"count", 12}});
  ASSERT_TRUE(s->Get("eset_log", counts));
  EXPECT_EQ(counts, (Counts{{"count", 12}}));

  // A section of another shape does not decode and stays as it is.
  std::vector<std::string> wrongShape;
  // Get returns false both for a missing section and for one that does not fit the type asked for;
  // in the second case the stored text is kept, so the right type can still read it.
  EXPECT_FALSE(s->Get("eset_log", wrongShape));
  EXPECT_EQ(s->raw("eset_log"), R"({"count":12})");

  // A value that cannot be encoded is dropped; the section keeps its content.
  s->Put("eset_log", std::map<std::string, double>{{"count", std::nan("")}});
  // NaN has no JSON form, so the whole Put is given up and the former value of 12 remains.
  EXPECT_EQ(s->raw("eset_log"), R"({"count":12})");

  // Null sections decode as "nothing set".
  s->putRaw("config", "null");
  Counts untouched{{"a", 1}};
  // Get succeeds on null but leaves the caller's variable as it was, so a default set beforehand
  // survives.
  EXPECT_TRUE(s->Get("config", untouched));
  EXPECT_EQ(untouched, (Counts{{"a", 1}}));
  // putRaw checks its text before storing it, because one malformed section would make the whole
  // file unreadable at the next open.
  s->putRaw("config", "{not json");
  EXPECT_EQ(s->raw("config"), "null") << "invalid raw text is refused";
}

// One infinite element rejects the whole list, with no partial section holding just the 1. The
// store must not count as changed either, or the flush would create a file.
TEST(StateSections, EncodingFailureLeavesTheStoreClean) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  s->Put("disk_trends", std::vector<double>{1, INFINITY});
  EXPECT_FALSE(s->raw("disk_trends"));
  ASSERT_FALSE(s->Flush(true, kT0));
  EXPECT_FALSE(exists(path)) << "nothing was dirty";
}

// Forcing a flush overrides the fifteen-minute spacing, not the need for a change.
TEST(StateFlush, ForcedFlushWithNothingChangedWritesNothing) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  ASSERT_FALSE(s->PutNow("identity", Counts{{"n", 1}}));
  // A mark put on disk behind the store's back shows whether it writes again.
  writeBytes(path, "{\"mark\":1}");
  // An hour later the spacing is long over, so only the lack of changes can hold the write back.
  ASSERT_FALSE(s->Flush(true, kT0 + 1h));
  EXPECT_EQ(readBytes(path), "{\"mark\":1}");
}

// Unforced writes are limited to one per fifteen minutes; a change made in between waits in
// memory.
TEST(StateFlush, UnforcedWritesAreSpacedFifteenMinutes) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  s->Put("disk_trends", Counts{{"v", 1}});
  ASSERT_FALSE(s->Flush(false, kT0)) << "the first unforced flush after start writes";
  EXPECT_NE(readBytes(path).find("\"v\": 1"), std::string::npos);

  s->Put("disk_trends", Counts{{"v", 2}});
  // One second too early: the flush skips the write and still reports no error, so callers cannot
  // tell from the result whether the file was updated.
  ASSERT_FALSE(s->Flush(false, kT0 + 14min + 59s));
  EXPECT_NE(readBytes(path).find("\"v\": 1"), std::string::npos);
  // Exactly fifteen minutes is enough; the limit is inclusive.
  ASSERT_FALSE(s->Flush(false, kT0 + 15min));
  EXPECT_NE(readBytes(path).find("\"v\": 2"), std::string::npos);
}

// The spacing is elapsed time: a wall clock set back or forward neither stops
// nor hurries unforced writes.
TEST(StateFlush, SpacingCountsElapsedTimeWhateverTheWallClockDoes) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  // The instants need a monotonic reading as well as wall time, or the store could not tell
  // elapsed time from a clock change.
  testing::FakeClock clock(testing::withMonotonic(kT0));
  s->Put("disk_trends", Counts{{"v", 0}});
  ASSERT_FALSE(s->Flush(false, clock.get()));
  struct Step {
    Duration elapsed;
    Duration wallStep;
    // Whether the flush after this step must reach the disk. Counting from the last write, the
    // minutes run 1, 15 (write), 1, 14, 15 (write), 15 (write), while the wall clock jumps by -1
    // h, +24 h and -2 h along the way.
    bool writes;
  } steps[] = {
      {1min, -1h, false},  {14min, 0s, true},  // 15 min of elapsed time, wall an hour behind
      {1min, 24h, false},  {13min, 0s, false}, {1min, 0s, true},
      {15min, -2h, true},
  };
  int v = 0;
  for (const auto& st : steps) {
    clock.advance(st.elapsed);
    clock.stepWall(st.wallStep);
    // Each step stores its own number, so finding that number in the file proves that this very
    // step wrote it.
    s->Put("disk_trends", Counts{{"v", ++v}});
    ASSERT_FALSE(s->Flush(false, clock.get()));
    const bool written = readBytes(path).find("\"v\": " + std::to_string(v)) != std::string::npos;
    EXPECT_EQ(written, st.writes) << "step " << v;
  }
}

// A forced write starts the fifteen minutes as well, so regular saves do not follow right behind
// it.
TEST(StateFlush, ForcedWriteAtStartDelaysTheFirstUnforcedOne) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  // PutNow takes no instant and dates its write by the store's own clock. Fixing that clock at kT0
  // puts it on the same scale as the instants handed to Flush.
  s->setClock([] { return kT0; });
  ASSERT_FALSE(s->PutNow("identity", Counts{{"id", 7}}));
  s->Put("disk_trends", Counts{{"v", 1}});
  ASSERT_FALSE(s->Flush(false, kT0 + 1min));
  EXPECT_EQ(readBytes(path).find("disk_trends"), std::string::npos);
  ASSERT_FALSE(s->Flush(false, kT0 + 15min));
  EXPECT_NE(readBytes(path).find("disk_trends"), std::string::npos);
}

// A write that fails must lose nothing: the section stays in memory and stays marked as changed
// until a later write succeeds.
TEST(StateFlush, FailedWriteKeepsChangesAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  // A folder where the file should be: the rename over it fails.
  std::filesystem::create_directory(path);
  writeBytes(dir.path("korvid.json/inside"), "x");
  EXPECT_TRUE(s->PutNow("identity", Counts{{"id", 7}}));
  // The one entry is the folder planted under the file's name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir()), {}), 1) << "no temporary file";
  EXPECT_TRUE(s->Flush(false, kT0)) << "still dirty, still failing";

  std::filesystem::remove_all(path);
  // The same instant as the failed attempt, yet this one writes: a failure does not start the
  // fifteen-minute wait.
  ASSERT_FALSE(s->Flush(false, kT0));
  EXPECT_EQ(readBytes(path), "{\n  \"identity\": {\n    \"id\": 7\n  }\n}");
}

// Sections not named go from memory and from the file in one call; a name without a section, here
// "missing", is ignored and not created.
TEST(StateReset, KeepsOnlyTheNamedSections) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  s->Put("identity", Counts{{"id", 7}});
  s->Put("config", Counts{{"v", 1}});
  s->Put("disk_trends", Counts{{"v", 2}});
  ASSERT_FALSE(s->ResetExcept({"identity", "missing"}));
  EXPECT_EQ(readBytes(path), "{\n  \"identity\": {\n    \"id\": 7\n  }\n}");
  EXPECT_FALSE(s->raw("config"));
}

// Sets up the takeover of an older state file into a section of the store. The order of the
// members matters: path_ and legacy_ are built from dir_, and log_ from sink_, so dir_ and sink_
// have to be declared before them.
class StateMigrate : public ::testing::Test {
 protected:
  StateMigrate() : sink_(std::make_shared<MemorySink>()), log_(sink_) {}

  // Unlike open(), passes the logger, so that what Migrate reports ends up in sink_.
  StatePtr openLogged() {
    Result<StatePtr> s = OpenState(path_, &log_);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : nullptr;
  }

  ScratchDir dir_;
  // Lies in a folder that does not exist yet, so it only appears if the store really writes.
  std::string path_ = dir_.path("korvid/korvid.json");
  std::string legacy_ = dir_.path("eset-log-state.json");
  std::shared_ptr<MemorySink> sink_;
  Logger log_;
};

// In memory the section holds the older file's exact bytes, spaces and final newline included; the
// file on disk gets the usual indentation. Migrate writes at once, so no Flush is needed, and then
// deletes the older file.
TEST_F(StateMigrate, ValidLegacyFileBecomesTheSectionByteForByte) {
  const std::string legacyBytes = "{ \"count\" : 42 }\n";
  writeBytes(legacy_, legacyBytes);
  StatePtr s = openLogged();
  s->Migrate("eset_log", legacy_);
  EXPECT_EQ(s->raw("eset_log"), legacyBytes);
  EXPECT_FALSE(exists(legacy_));
  EXPECT_EQ(readBytes(path_), "{\n  \"eset_log\": {\n    \"count\": 42\n  }\n}");
  auto records = sink_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].msg, "état repris dans le fichier de l'agent");
  ASSERT_EQ(records[0].attrs.size(), 2u);
  EXPECT_EQ(records[0].attrs[0].key, "section");
  EXPECT_EQ(records[0].attrs[0].value, "eset_log");
  EXPECT_EQ(records[0].attrs[1].key, "ancien");
  EXPECT_EQ(records[0].attrs[1].value, legacy_);
}

// The section in the store counts as the newer one, even if it is only in memory so far. The older
// file is then of no more use and is removed without a log record.
TEST_F(StateMigrate, ExistingSectionWinsAndTheLegacyFileGoes) {
  writeBytes(legacy_, "{\"count\":42}");
  StatePtr s = openLogged();
  s->Put("eset_log", Counts{{"count", 5}});
  s->Migrate("eset_log", legacy_);
  EXPECT_EQ(s->raw("eset_log"), R"({"count":5})");
  EXPECT_FALSE(exists(legacy_));
  EXPECT_TRUE(sink_->records().empty());
}

// An older file that is cut off, absent or not named at all is passed over in silence. The cut-off
// one is kept, since its content has not been taken over.
TEST_F(StateMigrate, InvalidOrMissingLegacyFileChangesNothing) {
  writeBytes(legacy_, "{\"count\":");
  StatePtr s = openLogged();
  s->Migrate("eset_log", legacy_);
  s->Migrate("veeam_cert", dir_.path("absent.json"));
  s->Migrate("veeam_cert", "");
  EXPECT_FALSE(s->raw("eset_log"));
  EXPECT_FALSE(s->raw("veeam_cert"));
  EXPECT_EQ(readBytes(legacy_), "{\"count\":");
  EXPECT_FALSE(exists(path_));
  EXPECT_TRUE(sink_->records().empty());
}

TEST_F(StateMigrate, FailedWriteKeepsTheLegacyFile) {
  writeBytes(legacy_, "{\"count\":42}");
  StatePtr s = openLogged();
  // A file where the state folder should be: securing the folder fails.
  writeBytes(dir_.path("korvid"), "not a folder");
  // The older file may only go once its content is safely on disk. Here the write fails, so
  // deleting it would leave the data in memory alone.
  s->Migrate("eset_log", legacy_);
  EXPECT_EQ(s->raw("eset_log"), "{\"count\":42}") << "kept in memory";
  EXPECT_TRUE(exists(legacy_));
  EXPECT_TRUE(sink_->records().empty());
}

// A file that is too large or not a regular file is refused with a warning, unlike invalid JSON,
// which is passed over without one.
TEST_F(StateMigrate, OlderFileThatCannotBeTrustedIsLeftWithOneWarning) {
  // Valid JSON, one byte past the bound.
  std::string large = "{\"count\":42}";
  large.resize(kMaxOlderFileBytes + 1, ' ');
  struct Case {
    const char* name;
    // Puts the unsuitable object at the given path; a function, because one case needs a file and
    // the other a folder.
    std::function<void(const std::string&)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"too large", [&](const std::string& p) { writeBytes(p, large); }, "plus de 65536 octets"},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "pas un fichier ordinaire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture and its sink are shared by all the cases, while the helper expects exactly one
    // record.
    sink_->clear();
    c.plant(legacy_);
    StatePtr s = openLogged();
    s->Migrate("eset_log", legacy_);
    EXPECT_FALSE(s->raw("eset_log"));
    EXPECT_FALSE(exists(path_)) << "nothing written";
    expectLeftWithOneWarning(*sink_, legacy_, c.reason);
    // remove_all copes with both the file and the folder, and frees the name for the next case.
    std::filesystem::remove_all(legacy_);
  }

  // At the bound it is taken over, and deleted.
  large.pop_back();
  writeBytes(legacy_, large);
  StatePtr s = openLogged();
  s->Migrate("eset_log", legacy_);
  // One byte fewer gives exactly 65536, which is accepted, padding and all.
  EXPECT_EQ(s->raw("eset_log"), large);
  EXPECT_FALSE(exists(legacy_));
}

// The target holds valid JSON that would be taken over if read, so an absent section shows that
// the link was not followed. The link itself must stay as well.
TEST_F(StateMigrate, LinkInPlaceOfTheOlderFileIsNotFollowed) {
  const std::string target = dir_.path("elsewhere.json");
  writeBytes(target, "{\"count\":42}");
  std::error_code ec;
  std::filesystem::create_symlink(target, legacy_, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  StatePtr s = openLogged();
  s->Migrate("eset_log", legacy_);
  EXPECT_FALSE(s->raw("eset_log"));
  EXPECT_TRUE(std::filesystem::is_symlink(legacy_));
  EXPECT_EQ(readBytes(target), "{\"count\":42}");
  expectLeftWithOneWarning(*sink_, legacy_, "lien symbolique, non suivi");
}

// The free functions accept a null store so that callers without one need no checks of their own.
// Get then finds nothing and leaves the variable alone, the writing calls report no error, and
// Migrate does not even delete the older file.
TEST(StateAbsent, EveryOperationIsANoOp) {
  ScratchDir dir;
  std::string legacy = dir.path("veeam-cert-state.json");
  writeBytes(legacy, "{}");
  StatePtr none;
  Counts counts{{"a", 1}};
  EXPECT_FALSE(Get(none, "identity", counts));
  Put(none, "identity", counts);
  EXPECT_FALSE(PutNow(none, "identity", counts));
  EXPECT_FALSE(Flush(none, true, kT0));
  Migrate(none, "veeam_cert", legacy);
  EXPECT_FALSE(ResetExcept(none, {"identity"}));
  EXPECT_FALSE(raw(none, "identity"));
  EXPECT_TRUE(exists(legacy));
  EXPECT_EQ(counts, (Counts{{"a", 1}}));

  // The same functions reach a real store.
  StatePtr s = open(dir.path("korvid.json"));
  EXPECT_FALSE(PutNow(s, "identity", counts));
  Counts back;
  EXPECT_TRUE(Get(s, "identity", back));
  EXPECT_EQ(back, counts);
}

// Each of the four threads keeps to its own section, s0 to s3, so it must read back just what it
// put, whatever the others write meanwhile.
TEST(StateConcurrency, TasksPutAndFlushTogether) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  StatePtr s = open(path);
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([s, t] {
      for (int i = 0; i < 25; ++i) {
        std::string section = "s" + std::to_string(t);
        // True for 0, 5, 10, 15 and 20, so every thread mixes five immediate writes with twenty
        // changes held in memory.
        if (i % 5 == 0) {
          EXPECT_FALSE(s->PutNow(section, Counts{{"i", i}}));
        } else {
          s->Put(section, Counts{{"i", i}});
        }
        Counts back;
        EXPECT_TRUE(s->Get(section, back));
        EXPECT_FALSE(s->Flush(false, Instant::now()));
      }
    });
  }
  for (auto& t : tasks) t.join();
  // The last value, 24, came through Put, and the spacing may have held it back; only a forced
  // flush after all threads have ended makes sure it is on disk.
  ASSERT_FALSE(s->Flush(true, Instant::now()));
  // A second store reads the file afresh, so the values checked come from disk and not from the
  // first store's memory.
  StatePtr again = open(path);
  for (int t = 0; t < 4; ++t) {
    Counts back;
    ASSERT_TRUE(again->Get("s" + std::to_string(t), back));
    EXPECT_EQ(back.at("i"), 24);
  }
}

}  // namespace
}  // namespace korvid::state

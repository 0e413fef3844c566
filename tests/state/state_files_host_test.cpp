// What others may put where korvid reads its files: a FIFO in place of the
// state file, and older files that are FIFOs or belong to someone else.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "state/older_file_warning.h"
#include "state/state.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace korvid::state {
namespace {

using korvid::testing::exists;
using korvid::testing::isFifo;
using korvid::testing::makeFifo;
using korvid::testing::promptlyBeside;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// Opening a FIFO for reading normally waits until a writer appears, so OpenState would hang if it
// opened the path like an ordinary file. It has to notice the file type and return an error
// instead.
TEST(StateOpen, FifoInPlaceOfTheFileIsUnreadableAtOnce) {
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  makeFifo(path);
  Result<StatePtr> s = promptlyBeside(path, [&] { return OpenState(path); });
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(is(s.error(), ErrStateUnreadable()));
  EXPECT_EQ(s.error().text(), "fichier d'état de l'agent illisible (" + path + ") : pas un fichier ordinaire");
  EXPECT_TRUE(isFifo(path)) << "left untouched";
}

// Migrate must refuse both kinds of file without touching them, and the state file must not come
// into being as a side effect.
TEST(OlderStateFile, FifoOrForeignFileIsLeftWithOneWarning) {
  struct Case {
    const char* name;
    bool needsRoot;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", false, "pas un fichier ordinaire"},
      {"owned by nobody", true, "propriétaire ni le système ni un administrateur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    ScratchDir dir;
    const std::string legacy = dir.path("eset-log-state.json");
    if (c.needsRoot) {
      // The content is valid JSON, so ownership is the only ground left for refusing it.
      writeBytes(legacy, "{\"count\":42}");
      ASSERT_EQ(::chown(legacy.c_str(), 65534, 65534), 0);
    } else {
      makeFifo(legacy);
    }
    // A new sink for each case, because the helper expects exactly one record.
    auto sink = std::make_shared<MemorySink>();
    Logger log(sink);
    Result<StatePtr> s = OpenState(dir.path("korvid/korvid.json"), &log);
    ASSERT_TRUE(s.ok());
    // Run the same way as the open above, since reading the older FIFO could block too.
    promptlyBeside(legacy, [&] {
      (*s)->Migrate("eset_log", legacy);
      return 0;
    });
    EXPECT_FALSE((*s)->raw("eset_log"));
    EXPECT_FALSE(exists(dir.path("korvid/korvid.json"))) << "nothing written";
    expectLeftWithOneWarning(*sink, legacy, c.reason);
  }
}

}  // namespace
}  // namespace korvid::state

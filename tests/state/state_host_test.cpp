// Owner-only modes stand in for the Windows access list on this system.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "state/state.h"

namespace korvid::state {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StateFolder, CreatedOwnerOnlyAndNarrowedAgainOnEveryWrite) {
  korvid::testing::ScratchDir dir;
  std::string folder = dir.path("programdata/korvid");
  Result<StatePtr> s = OpenState(folder + "/korvid.json");
  ASSERT_TRUE(s.ok());
  ASSERT_FALSE((*s)->PutNow("identity", std::map<std::string, int>{{"id", 1}}));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(dir.path("programdata")), 0700u) << "missing parents too";
  EXPECT_EQ(modeOf(folder + "/korvid.json"), 0600u);

  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_FALSE((*s)->PutNow("identity", std::map<std::string, int>{{"id", 2}}));
  EXPECT_EQ(modeOf(folder), 0700u);
}

}  // namespace
}  // namespace korvid::state

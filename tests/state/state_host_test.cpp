// Owner-only modes stand in for the Windows access list on this system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "state/state.h"
#include "support/scratch_dir.h"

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

// /tmp and the like belong to all their users: closing one would break them.
TEST(StateFolder, SharedFolderIsRefusedAndLeftAsItIs) {
  for (unsigned mode : {01777u, 0777u, 01755u}) {
    korvid::testing::ScratchDir dir;
    const std::string shared = dir.path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    Error e = platform::secureDir(shared);
    ASSERT_TRUE(e) << std::oct << mode;
    EXPECT_TRUE(is(e, platform::ErrSharedFolder())) << e.text();
    EXPECT_NE(e.text().find(shared), std::string::npos) << e.text();
    EXPECT_EQ(modeOf(shared), mode);

    Result<StatePtr> s = OpenState(shared + "/korvid.json");
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE((*s)->PutNow("identity", std::map<std::string, int>{{"id", 1}}));
    EXPECT_EQ(modeOf(shared), mode);
    EXPECT_NE(::access((shared + "/korvid.json").c_str(), F_OK), 0);

    // A folder of korvid's own inside it is still korvid's to close.
    EXPECT_FALSE(platform::secureDir(shared + "/korvid"));
    EXPECT_EQ(modeOf(shared + "/korvid"), 0700u);
  }
}

}  // namespace
}  // namespace korvid::state

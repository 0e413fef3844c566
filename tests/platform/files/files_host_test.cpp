// The state folder on POSIX systems: taken back from another owner, narrowed to
// 0700, and never reached through a symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

// Each test puts a scratch folder into one state, hands it to secureDir, and checks the returned
// Error and, where mode or owner matters, what statOf reads back. An Error converts to true when
// something failed, so ASSERT_FALSE(secureDir(folder)) means that the folder was accepted.
// Refusals are matched by kind with is(), and their text must name the offending path.
constexpr uid_t kNobody = 65534;

// Uses lstat so that a link would report itself, not its target; a failed call is recorded and
// yields a zeroed struct.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SecureDir, AFolderOfAnotherOwnerIsTakenBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  korvid::testing::ScratchDir dir;
  const std::string folder = dir.path("korvid");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_FALSE(secureDir(folder));
  EXPECT_EQ(statOf(folder).st_uid, ::geteuid());
  EXPECT_EQ(statOf(folder).st_mode & 07777, 0700u);
}

TEST(SecureDir, AGroupWritableFolderIsNarrowed) {
  korvid::testing::ScratchDir dir;
  const std::string folder = dir.path("korvid");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask (0775 under 022 gives 0755), so it takes chmod to set the
  // group write bit reliably.
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  ASSERT_FALSE(secureDir(folder));
  EXPECT_EQ(statOf(folder).st_mode & 07777, 0700u);
}

TEST(SecureDir, ASymlinkedFolderIsRefusedAndItsTargetLeftAlone) {
  korvid::testing::ScratchDir dir;
  const std::string target = dir.path("elsewhere");
  const std::string folder = dir.path("korvid");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
  Error e = secureDir(folder);
  ASSERT_TRUE(e);
  EXPECT_TRUE(is(e, ErrLinkRefused())) << e.text();
  EXPECT_EQ(e.text(), "lien refusé dans le dossier protégé : " + folder +
                          " (le dossier est un lien symbolique)");
  EXPECT_EQ(statOf(target).st_mode & 07777, 0755u);
  // Below a link, the folder is reached through it too: refused the same way.
  EXPECT_TRUE(is(secureDir(folder + "/"), ErrLinkRefused()));
}

TEST(SecureDir, ASymlinkInsideIsRefused) {
  korvid::testing::ScratchDir dir;
  const std::string folder = dir.path("korvid");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  korvid::testing::writeBytes(folder + "/korvid.json", "{}");
  const std::string link = folder + "/korvid.json.tmp";
  // The link's target is never created, so the refusal must come from the link itself.
  ASSERT_EQ(::symlink(dir.path("stolen").c_str(), link.c_str()), 0);
  Error e = secureDir(folder);
  ASSERT_TRUE(e);
  EXPECT_TRUE(is(e, ErrLinkRefused())) << e.text();
  EXPECT_NE(e.text().find(link), std::string::npos) << e.text();

  // With the link gone the same folder passes, so the plain korvid.json was not the cause.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  EXPECT_FALSE(secureDir(folder));
}

}  // namespace
}  // namespace korvid::platform

// The search for programs the agent runs as root: folders and program files
// that someone else could change are passed over.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process_support.h"
#include "platform/process/child_process.h"
#include "platform/process/program_search.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

// An owner that is not root, used as both uid and gid. chown takes the number as it is, so no
// account with that id has to exist.
constexpr uid_t kNobody = 65534;
constexpr const char* kTool = "korvid-planted-tool";

// A folder of the given mode holding an executable kTool of the given mode.
std::string toolFolder(const korvid::testing::ScratchDir& dir, const std::string& name,
                       mode_t folderMode, mode_t toolMode = 0755) {
  // mkdir's mode is cut by the umask: under 022 a requested 0777 would come out as 0755 and the
  // case would test nothing. The chmod calls below set the exact bits, the folder's last, once its
  // program is in place.
  std::string folder = dir.path(name);
  EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string tool = folder + "/" + kTool;
  korvid::testing::writeBytes(tool, "#!/bin/sh\n");
  EXPECT_EQ(::chmod(tool.c_str(), toolMode), 0);
  EXPECT_EQ(::chmod(folder.c_str(), folderMode), 0);
  return folder;
}

TEST(TrustedSearch, PassesOverWhatOthersCanChange) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string kept = toolFolder(dir, "kept", 0755);
  struct Case {
    std::string name;
    std::string planted;
  };
  // 0775 adds the group's write bit to 0755, 0757 that of others, 0777 both. Each case spoils
  // either the folder or the program and leaves the other at 0755, so a search that checks only
  // one of the two fails here.
  std::vector<Case> cases = {
      {"world-writable folder", toolFolder(dir, "world", 0777)},
      {"group-writable folder", toolFolder(dir, "group", 0775)},
      {"group-writable program", toolFolder(dir, "program", 0755, 0775)},
      {"world-writable program", toolFolder(dir, "program-world", 0755, 0757)},
  };
  // Giving a file to another user takes root, so an ordinary run covers only the mode cases above.
  // The modes stay at 0755 here: the owner alone must be reason enough to refuse.
  if (::geteuid() == 0) {
    std::string other = toolFolder(dir, "other", 0755);
    ASSERT_EQ(::chown(other.c_str(), kNobody, kNobody), 0);
    cases.push_back({"folder of another user", other});
    std::string otherTool = toolFolder(dir, "other-tool", 0755);
    ASSERT_EQ(::chown((otherTool + "/" + kTool).c_str(), kNobody, kNobody), 0);
    cases.push_back({"program of another user", otherTool});
  }
  for (const auto& c : cases) {
    korvid::testing::setEnvForTest("PATH", c.planted + ":" + kept);
    // The plain search takes the first; the trusted one the kept folder's.
    EXPECT_EQ(lookPath(kTool), c.planted + "/" + kTool) << c.name;
    EXPECT_EQ(lookTrustedPath(kTool), kept + "/" + kTool) << c.name;
    // With the kept folder gone nothing acceptable is left, and the result is empty rather than
    // the planted tool as a last resort.
    korvid::testing::setEnvForTest("PATH", c.planted);
    EXPECT_FALSE(lookTrustedPath(kTool)) << c.name;
  }
}

TEST(TrustedSearch, FiltersAreAskedForEveryFolderAndProgram) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string a = toolFolder(dir, "a", 0755);
  const std::string b = toolFolder(dir, "b", 0755);
  korvid::testing::setEnvForTest("PATH", "relative:" + a + ":" + b);
  std::vector<std::string> asked;
  auto refuseA = [&](const std::string& folder) {
    asked.push_back(folder);
    return folder != a;
  };
  // An empty filter refuses nothing, so only the folder filter decides here. The recorded list
  // also shows that folders are asked about in PATH order and that the walk goes on after a
  // refusal.
  EXPECT_EQ(searchPath(kTool, refuseA, {}), b + "/" + kTool);
  EXPECT_EQ(asked, (std::vector<std::string>{a, b})) << "a relative folder is never asked about";
  // The program filter gets the full path of the candidate. Refusing the one in a moves the search
  // on to b instead of ending it.
  EXPECT_EQ(searchPath(kTool, {}, [&](const std::string& p) { return p != a + "/" + kTool; }),
            b + "/" + kTool);
}

TEST(SystemProgram, TakenFromTheSystemFoldersNotFromPath) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string planted = dir.path("bin");
  ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
  korvid::testing::writeBytes(planted + "/sh", "#!/bin/sh\n");
  // Executable, so that a search through PATH could pick it; otherwise the checks below would
  // prove little.
  ASSERT_EQ(::chmod((planted + "/sh").c_str(), 0755), 0);
  korvid::testing::setEnvForTest("PATH", planted);
  auto sh = systemProgram("sh");
  ASSERT_TRUE(sh);
  EXPECT_NE(*sh, planted + "/sh");
  EXPECT_TRUE(sh->starts_with("/usr/") || sh->starts_with("/bin/") || sh->starts_with("/sbin/")) << *sh;
  // No event log tool here: not available, and PATH is not asked.
  korvid::testing::writeBytes(planted + "/wevtutil", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((planted + "/wevtutil").c_str(), 0755), 0);
  EXPECT_FALSE(systemProgram("wevtutil"));
}

}  // namespace
}  // namespace korvid::platform

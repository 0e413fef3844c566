// The search for programs the agent runs as LocalSystem, over real folders: a
// planted pwsh.exe or wevtutil.exe in a folder of PATH is not what is run.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process_support.h"
#include "platform/process/child_process.h"
#include "platform/process/program_search.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

// A folder of the scratch directory holding the named programs.
std::string plantedFolder(const korvid::testing::ScratchDir& dir, const std::string& name,
                          std::initializer_list<const char*> programs) {
  std::string folder = dir.path(name);
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  for (const char* p : programs) korvid::testing::writeBytes(folder + "\\" + p, "MZ");
  return folder;
}

std::string systemFolder() {
  char buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryA(buf, MAX_PATH + 1);
  return std::string(buf, n);
}

// The walk itself: a folder the filter refuses is passed over, the next one is
// searched, and the filter is asked about absolute folders only.
TEST(TrustedSearch, RefusedFoldersArePassedOver) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string planted = plantedFolder(dir, "planted", {"pwsh.exe"});
  const std::string kept = plantedFolder(dir, "kept", {"pwsh.exe"});
  korvid::testing::setEnvForTest("PATH", "relative;\"" + planted + "\";" + kept + "\\");
  std::vector<std::string> asked;
  auto refusePlanted = [&](const std::string& folder) {
    asked.push_back(folder);
    return folder != planted;
  };
  EXPECT_EQ(searchPath("pwsh", refusePlanted, {}), kept + "\\pwsh.exe");
  EXPECT_EQ(asked, (std::vector<std::string>{planted, kept}));
  EXPECT_EQ(searchPath("pwsh", {}, {}), planted + "\\pwsh.exe");
  EXPECT_EQ(lookPath("pwsh"), planted + "\\pwsh.exe");
}

// A folder the test made is the test user's, not the administrators': its
// planted pwsh.exe is never found by the trusted search, even as the only one.
TEST(TrustedSearch, AUserFolderIsNotTrusted) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string planted = plantedFolder(dir, "planted", {"pwsh.exe"});
  EXPECT_FALSE(trustedFolder(planted));
  EXPECT_FALSE(trustedFolder(dir.path("absent")));
  korvid::testing::setEnvForTest("PATH", planted);
  EXPECT_EQ(lookPath("pwsh"), planted + "\\pwsh.exe");
  EXPECT_FALSE(lookTrustedPath("pwsh"));
}

TEST(SystemProgram, TakenFromTheSystemFolderNotFromPath) {
  korvid::testing::SavedPath saved;
  korvid::testing::ScratchDir dir;
  const std::string planted = plantedFolder(dir, "planted", {"wevtutil.exe"});
  korvid::testing::setEnvForTest("PATH", planted + ";" + systemFolder());
  EXPECT_EQ(lookPath("wevtutil"), planted + "\\wevtutil.exe");
  EXPECT_EQ(systemProgram("wevtutil"), systemFolder() + "\\wevtutil.exe");
  EXPECT_FALSE(systemProgram("korvid-no-such-tool"));
}

}  // namespace
}  // namespace korvid::platform

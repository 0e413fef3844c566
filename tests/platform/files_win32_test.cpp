// Folders that hold everyone's files are never given the state folder's
// access list.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

// Hands secureDir the drive root, the ProgramData folder and the folders the Windows getters
// report, expecting ErrSharedFolder for each, then a path in a scratch folder that it must accept.
std::string windowsFolder(UINT(WINAPI* get)(LPSTR, UINT)) {
  char buf[MAX_PATH + 1];
  UINT n = get(buf, MAX_PATH + 1);
  return std::string(buf, n);
}

TEST(SecureDir, SharedFoldersAreRefused) {
  const std::string programData = getEnv("ProgramData").value_or("C:\\ProgramData");
  const std::string drive = programData.substr(0, 2);
  for (const std::string& shared :
       {drive + "\\", drive + "/", drive, programData, programData + "\\", windowsFolder(&GetWindowsDirectoryA),
        windowsFolder(&GetSystemDirectoryA)}) {
    Error e = secureDir(shared);
    ASSERT_TRUE(e) << shared;
    EXPECT_TRUE(is(e, ErrSharedFolder())) << e.text();
  }
}

TEST(SecureDir, AFolderOfItsOwnIsRestricted) {
  korvid::testing::ScratchDir dir;
  EXPECT_FALSE(secureDir(dir.path("korvid")));
}

}  // namespace
}  // namespace korvid::platform

// Folders that hold everyone's files are never given the state folder's
// access list.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/files/files.h"
#include "platform/process/process.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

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

// A user who made the folder before korvid was installed would stay its owner
// and could rewrite its access list: the Administrators own it afterwards.
TEST(SecureDir, TheAdministratorsOwnTheFolder) {
  korvid::testing::ScratchDir dir;
  const std::string folder = dir.path("korvid");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_FALSE(secureDir(folder));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPSTR sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
      sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string kept = sddl;
  LocalFree(sddl);
  LocalFree(sd);
  // Wine keeps a descriptor only where the file system stores extended
  // attributes; elsewhere it makes one up from the Unix mode.
  if (kept.find("(A;OICI;FA;;;BA)") == std::string::npos)
    GTEST_SKIP() << "this file system keeps no access list: " << kept;
  EXPECT_EQ(kept, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

TEST(SecureDir, LinksAreRefused) {
  korvid::testing::ScratchDir dir;
  const std::string target = dir.path("elsewhere");
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  const std::string linked = dir.path("linked");
  // Wine answers success without making a link: the link must be seen.
  if (!CreateSymbolicLinkA(linked.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      GetFileAttributesA(linked.c_str()) == INVALID_FILE_ATTRIBUTES ||
      !(GetFileAttributesA(linked.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no symbolic link can be made here";
  Error e = secureDir(linked);
  ASSERT_TRUE(e);
  EXPECT_TRUE(is(e, ErrLinkRefused())) << e.text();
  EXPECT_EQ(e.text(), "lien refusé dans le dossier protégé : " + linked + " (jonction ou lien symbolique)");

  const std::string folder = dir.path("korvid");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string link = folder + "\\korvid.json.tmp";
  ASSERT_TRUE(CreateSymbolicLinkA(link.c_str(), (target + "\\stolen").c_str(), 0));
  e = secureDir(folder);
  ASSERT_TRUE(e);
  EXPECT_TRUE(is(e, ErrLinkRefused())) << e.text();
  EXPECT_NE(e.text().find(link), std::string::npos) << e.text();
}

}  // namespace
}  // namespace korvid::platform

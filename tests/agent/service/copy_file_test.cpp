/*
 * Checks that a program file is either replaced whole or left as it was, with no temporary file
 * remaining in its folder. An Error that tests true is a failure, so ASSERT_FALSE around a copy
 * expects success.
 */
#include "agent/service/copy_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

using testing::ScratchDir;

// Everything in the folder but the target: a temporary file left behind shows here.
std::vector<std::string> others(const ScratchDir& d, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(d.dir()))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

TEST(CopyFile, ReplacesTheTargetWhole) {
  ScratchDir d;
  std::string big(300 * 1024, '\0');
  // 7 and 256 share no factor, so the pattern runs through all byte values, zeros and line ends
  // included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  testing::writeBytes(d.path("new.exe"), big);
  testing::writeBytes(d.path("korvid.exe"), "old program");
  ASSERT_FALSE(copyFile(d.path("new.exe"), d.path("korvid.exe")));
  EXPECT_EQ(testing::readBytes(d.path("korvid.exe")), big);
  EXPECT_EQ(others(d, "korvid.exe"), std::vector<std::string>{"new.exe"});
}

TEST(CopyFile, AFailureMidwayLeavesTheTargetUntouched) {
  ScratchDir d;
  testing::writeBytes(d.path("korvid.exe"), "old program");
  // The first chunks arrive, then the source fails.
  int calls = 0;
  // Three full buffers succeed and the fourth call fails, so data has already been taken in when
  // the error comes.
  ChunkReader failing = [&](char* buf, size_t cap) -> Result<size_t> {
    if (++calls > 3) return Error::New("read new.exe: I/O error");
    std::memset(buf, 'n', cap);
    return cap;
  };
  Error e = copyInto(failing, d.path("korvid.exe"));
  ASSERT_TRUE(e);
  // The reader's error comes back word for word.
  EXPECT_EQ(e.text(), "read new.exe: I/O error");
  EXPECT_EQ(testing::readBytes(d.path("korvid.exe")), "old program");
  EXPECT_TRUE(others(d, "korvid.exe").empty());
}

TEST(CopyFile, AMissingSourceOrTargetFolderChangesNothing) {
  ScratchDir d;
  testing::writeBytes(d.path("korvid.exe"), "old program");
  EXPECT_TRUE(copyFile(d.path("absent.exe"), d.path("korvid.exe")));
  EXPECT_EQ(testing::readBytes(d.path("korvid.exe")), "old program");
  // The listing below would also show the missing folder, had the copy created it.
  EXPECT_TRUE(copyFile(d.path("korvid.exe"), d.path("no-such-folder/korvid.exe")));
  EXPECT_TRUE(others(d, "korvid.exe").empty());
}

}  // namespace
}  // namespace korvid::agent

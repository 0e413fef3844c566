#include "state/atomic_write.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/scratch_dir.h"

namespace korvid::state {
namespace {

using korvid::testing::exists;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

TEST(WriteAtomic, CreatesMissingFoldersAndReplacesTheFile) {
  ScratchDir dir;
  std::string path = dir.path("a/b/korvid.json");
  ASSERT_FALSE(writeAtomic(path, "{\"v\":1}"));
  EXPECT_EQ(readBytes(path), "{\"v\":1}");
  ASSERT_FALSE(writeAtomic(path, "{}"));
  EXPECT_EQ(readBytes(path), "{}");
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(WriteAtomic, LeftoverTemporaryFileIsTruncatedAndReused) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  writeBytes(path, "{\"old\":true}");
  writeBytes(path + ".tmp", std::string(10000, 'x'));
  ASSERT_FALSE(writeAtomic(path, "{\"new\":true}"));
  EXPECT_EQ(readBytes(path), "{\"new\":true}");
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(WriteAtomic, FailureLeavesTheFormerFileAndNoTemporaryFile) {
  ScratchDir dir;
  // The folder cannot be made: a file has its name.
  writeBytes(dir.path("blocked"), "x");
  EXPECT_TRUE(writeAtomic(dir.path("blocked/korvid.json"), "{}"));
  EXPECT_EQ(readBytes(dir.path("blocked")), "x");

  // The rename fails: a non-empty folder has the file's name.
  std::string path = dir.path("korvid.json");
  std::filesystem::create_directory(path);
  writeBytes(dir.path("korvid.json/inside"), "y");
  EXPECT_TRUE(writeAtomic(path, "{}"));
  EXPECT_FALSE(exists(path + ".tmp"));
  EXPECT_EQ(readBytes(dir.path("korvid.json/inside")), "y");
}

TEST(Files, MissingFilesAreRecognisedThroughTheSentinel) {
  ScratchDir dir;
  Result<std::string> r = platform::readFile(dir.path("absent.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), platform::ErrNotExist()));
  Result<std::string> inMissingFolder = platform::readFile(dir.path("no/such/file"));
  ASSERT_FALSE(inMissingFolder.ok());
  EXPECT_TRUE(is(inMissingFolder.error(), platform::ErrNotExist()));
  EXPECT_TRUE(platform::removeFile(dir.path("absent.json")));

  writeBytes(dir.path("present"), std::string("a\0b", 3));
  EXPECT_EQ(*platform::readFile(dir.path("present")), std::string("a\0b", 3));
}

TEST(Files, SecureDirIsRepeatable) {
  ScratchDir dir;
  std::string folder = dir.path("x/y");
  ASSERT_FALSE(platform::secureDir(folder));
  ASSERT_FALSE(platform::secureDir(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  writeBytes(folder + "/f", "z");
  EXPECT_EQ(readBytes(folder + "/f"), "z");
}

}  // namespace
}  // namespace korvid::state

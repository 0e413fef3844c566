/*
 * Checks the atomic write of a file and the file primitives beneath it against real scratch
 * folders. Most tests plant an obstacle such as a link, a leftover or a folder with the file's
 * name, act, and then compare both the bytes and the folder listing, so that a damaged neighbour
 * or a stray temporary file shows up. An Error converts to true when it holds a failure, so
 * ASSERT_FALSE around a call means that it succeeded. Where symbolic links cannot be created, a
 * test takes another branch or is skipped.
 */
#include "state/atomic_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/files/files.h"
#include "support/scratch_dir.h"

namespace korvid::state {
namespace {

using korvid::testing::exists;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// The names in a folder: a temporary file left behind shows here.
std::vector<std::string> namesIn(const std::string& folder) {
  // Lists one level only, folders included. The names are sorted because directory_iterator gives
  // them in no set order and the callers compare whole lists.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteAtomic, CreatesMissingFoldersAndReplacesTheFile) {
  ScratchDir dir;
  std::string path = dir.path("a/b/korvid.json");
  ASSERT_FALSE(writeAtomic(path, "{\"v\":1}"));
  EXPECT_EQ(readBytes(path), "{\"v\":1}");
  // The second content is shorter, two bytes against seven; reading back exactly "{}" shows that
  // nothing of the first one survives at the end.
  ASSERT_FALSE(writeAtomic(path, "{}"));
  EXPECT_EQ(readBytes(path), "{}");
  EXPECT_EQ(namesIn(dir.path("a/b")), std::vector<std::string>{"korvid.json"});
}

// Someone may put a file or link at the guessable name korvid.json.tmp beforehand. Whatever the
// write then does, the link's target must keep its content.
TEST(WriteAtomic, PlantedTemporaryNamesAreNeitherFollowedNorReused) {
  ScratchDir dir;
  std::string path = dir.path("korvid.json");
  writeBytes(path, "{\"old\":true}");
  writeBytes(dir.path("victim"), "someone else's file");
  std::error_code ec;
  std::filesystem::create_symlink(dir.path("victim"), path + ".tmp", ec);
  if (ec) {
    // No links here: a plain leftover is neither reused nor in the way.
    writeBytes(path + ".tmp", std::string(10000, 'x'));
    ASSERT_FALSE(writeAtomic(path, "{\"private_key\":\"k\"}"));
    EXPECT_EQ(readBytes(path), "{\"private_key\":\"k\"}");
  } else {
    // A link in the protected folder stops the write before anything is
    // created; the temporary file would not follow it either.
    Error e = writeAtomic(path, "{\"private_key\":\"k\"}");
    // The reason is checked as well as the failure, so an unrelated error cannot pass for the
    // refusal.
    ASSERT_TRUE(e);
    EXPECT_TRUE(is(e, platform::ErrLinkRefused())) << e.text();
    EXPECT_EQ(readBytes(path), "{\"old\":true}");
  }
  EXPECT_EQ(readBytes(dir.path("victim")), "someone else's file");
  // Holds for both branches: the planted name is still there, and no fourth name has appeared.
  EXPECT_EQ(namesIn(dir.dir().string()), (std::vector<std::string>{"korvid.json", "korvid.json.tmp", "victim"}));
}

// Provokes a failure at each end of the write, first when the folder is made and then at the final
// rename.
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
  // A file cannot be renamed over a folder that has content, so the write gets as far as its last
  // step before it fails.
  EXPECT_TRUE(writeAtomic(path, "{}"));
  // The listing has only the two planted names, so the failed rename left no temporary file
  // behind.
  EXPECT_EQ(namesIn(dir.dir().string()), (std::vector<std::string>{"blocked", "korvid.json"}));
  EXPECT_EQ(readBytes(dir.path("korvid.json/inside")), "y");
}

// createNew must refuse a name that is already taken by a link, whether or not the link leads
// anywhere.
TEST(Files, NewFileIsNeverCreatedThroughALink) {
  ScratchDir dir;
  writeBytes(dir.path("victim"), "kept");
  std::error_code ec;
  std::filesystem::create_symlink(dir.path("victim"), dir.path("planted"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Result<platform::File> f = platform::File::createNew(dir.path("planted"));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(readBytes(dir.path("victim")), "kept");
  // A dangling link is no way in either.
  std::filesystem::create_symlink(dir.path("absent"), dir.path("dangling"), ec);
  // Creating a link does not need its target to exist, so an error here would be a real one.
  ASSERT_FALSE(ec);
  EXPECT_FALSE(platform::File::createNew(dir.path("dangling")).ok());
  // Had the link been followed, the open would have created the missing target.
  EXPECT_FALSE(exists(dir.path("absent")));
}

// Two calls with the same prefix, with the first file still held, must give two separate files on
// disk.
TEST(Files, UniqueFilesHaveFreshNames) {
  ScratchDir dir;
  Result<platform::File> a = platform::File::createUnique(dir.path("t-"));
  Result<platform::File> b = platform::File::createUnique(dir.path("t-"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());
  // The name is the given prefix followed by sixteen characters, with no extension.
  EXPECT_EQ(a->path().size(), dir.path("t-").size() + 16);
  EXPECT_EQ(namesIn(dir.dir().string()).size(), 2u);
}

TEST(Files, MissingFilesAreRecognisedThroughTheSentinel) {
  ScratchDir dir;
  Result<std::string> r = platform::readFile(dir.path("absent.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), platform::ErrNotExist()));
  // A missing parent folder counts as "does not exist" just like a missing file, so callers need
  // only one test for both.
  Result<std::string> inMissingFolder = platform::readFile(dir.path("no/such/file"));
  ASSERT_FALSE(inMissingFolder.ok());
  EXPECT_TRUE(is(inMissingFolder.error(), platform::ErrNotExist()));
  EXPECT_TRUE(platform::removeFile(dir.path("absent.json")));

  // The explicit length keeps the zero byte: built from the literal alone, the string would end
  // after "a". Reading must return all three bytes.
  writeBytes(dir.path("present"), std::string("a\0b", 3));
  EXPECT_EQ(*platform::readFile(dir.path("present")), std::string("a\0b", 3));
}

// The second call finds the folder already there and must succeed too; the folder then still has
// to accept new files from its owner.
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

/*
 * Checks file name patterns first on plain strings, then on a real folder tree. The NamePattern
 * tests compile a pattern and match it against one name, or expect the compile to fail. The
 * GlobTree tests build a small tree in a scratch folder and run globPaths on it, comparing whole
 * path lists, so order counts as much as content. An empty list and an error are kept apart: a
 * path that finds nothing is a success, a malformed pattern is not.
 */
#include "inventory/path_glob.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "inventory/fs_path.h"
#include "platform/files/path.h"
#include "support/scratch_dir.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// Returns false when the pattern does not compile, but also records a failure, so a row that
// expects no match cannot pass because of a broken pattern.
bool matches(const std::string& pattern, const std::string& name, bool escapes = true) {
  auto p = NamePattern::compile(pattern, escapes);
  EXPECT_TRUE(p.ok()) << pattern << ": " << p.error().text();
  return p.ok() && p->matches(name);
}

TEST(NamePattern, Matching) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  const Case cases[] = {
      {"*.conf", "site.conf", true},
      {"*.conf", "site.conf.bak", false},
      {"*.conf", ".conf", true},
      {"*.conf", ".hidden.conf", true},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?.load", "x.load", true},
      {"?.load", "xy.load", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"[a-c]*.conf", "b.conf", true},
      {"[a-c]*.conf", "d.conf", false},
      {"[^a-c]*", "d", true},
      {"[!a-c]*", "a", false},
      {"[]x]", "]", true},   // "]" first is a member
      {"[a-]", "-", true},   // "-" last is a member
      {"[é-ê]", "ê", true},  // ranges over characters
      {"[0-9][0-9]-*", "00-default.conf", true},
      {"Site.conf", "site.conf", false},  // case counts
      {"\\*.conf", "*.conf", true},
      {"\\*.conf", "a.conf", false},
      {"[\\]]", "]", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(NamePattern, MalformedPatterns) {
  // Each of these ends too early: a class without its closing bracket, or a backslash with nothing
  // left to escape.
  for (const char* bad : {"[abc", "[", "[^", "a\\", "[a-\\"}) {
    auto p = NamePattern::compile(bad, true);
    EXPECT_FALSE(p.ok()) << bad;
  }
  // Where backslash separates paths it is no escape, and a lone one is fine.
  EXPECT_TRUE(NamePattern::compile("a\\", false).ok());
  EXPECT_FALSE(NamePattern::compile("plain.conf", true)->hasMeta());
  // An escape counts as meta although no wildcard is present, because the pattern text is then not
  // the name it stands for.
  EXPECT_TRUE(NamePattern::compile("a\\b", true)->hasMeta());
}

// Gives each test its own fresh tree, so files or links added by one test do not show up in the
// lists of another.
class GlobTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"sites/b.conf", "sites/a.conf", "sites/a.conf.bak", "sites/sub/c.conf",
                          "other/x.conf", "other/y.load", "plain.conf"}) {
      // The parent folders must exist before writeBytes can create the file; repeating the call
      // for a folder already there does no harm.
      fs::create_directories(fs::path(dir_.path(f)).parent_path());
      writeBytes(dir_.path(f), "");
    }
  }
  // Cleans the path the same way for patterns and expected results, so the comparisons do not hang
  // on separators or the scratch folder's spelling.
  std::string path(const std::string& rel) const { return platform::cleanPath(dir_.path(rel)); }
  // An error is recorded as a failure before the empty list is returned, so tests expecting no
  // match still notice it.
  std::vector<std::string> glob(const std::string& rel) const {
    auto r = globPaths(machineTree(), path(rel));
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<std::string>{};
  }
  ScratchDir dir_;
};

TEST_F(GlobTree, MatchesSortedWithinAndAcrossDirectories) {
  EXPECT_EQ(glob("sites/*.conf"), (std::vector<std::string>{path("sites/a.conf"), path("sites/b.conf")}));
  // Directories match too; the caller decides what to do with them.
  EXPECT_EQ(glob("sites/*"), (std::vector<std::string>{path("sites/a.conf"), path("sites/a.conf.bak"),
                                                        path("sites/b.conf"), path("sites/sub")}));
  // The order is that of the whole path, so other/x.conf comes before both files of sites; y.load
  // and a.conf.bak do not fit "?.conf".
  EXPECT_EQ(glob("*/?.conf"), (std::vector<std::string>{path("other/x.conf"), path("sites/a.conf"),
                                                         path("sites/b.conf")}));
  // The second star also fits files such as sites/a.conf, but nothing can lie below a file, so
  // only sites/sub leads on.
  EXPECT_EQ(glob("*/*/c.conf"), (std::vector<std::string>{path("sites/sub/c.conf")}));
}

TEST_F(GlobTree, LiteralPathsAndNoMatch) {
  EXPECT_EQ(glob("plain.conf"), (std::vector<std::string>{path("plain.conf")}));
  EXPECT_EQ(glob("sites"), (std::vector<std::string>{path("sites")}));
  EXPECT_TRUE(glob("missing.conf").empty());
  EXPECT_TRUE(glob("missing/*.conf").empty());
  EXPECT_TRUE(glob("plain.conf/*").empty());  // a file is no folder to list
  EXPECT_TRUE(glob("sites/*.none").empty());
}

TEST_F(GlobTree, MalformedPatternIsAnErrorEvenWithoutCandidates) {
  // The folder does not exist, so no name is ever compared; the pattern must be refused all the
  // same.
  EXPECT_FALSE(globPaths(machineTree(), path("missing/[x")).ok());
  EXPECT_FALSE(globPaths(machineTree(), path("sites/[a-")).ok());
}

TEST_F(GlobTree, DanglingLinkIsListed) {
  std::error_code ec;
  // The target is never created: the link has to be listed for its own name, not for what it
  // points to.
  fs::create_symlink(dir_.path("nowhere.conf"), dir_.path("other/dangling.conf"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(glob("other/*.conf"),
            (std::vector<std::string>{path("other/dangling.conf"), path("other/x.conf")}));
}

TEST_F(GlobTree, BoundsStopTheListing) {
  GlobBounds two;
  two.maxPaths = 2;
  auto r = globPaths(machineTree(), path("sites/*"), two);
  ASSERT_TRUE(r.ok());
  // The first two in sorted order, whatever order the folder lists them in.
  EXPECT_EQ(*r, (std::vector<std::string>{path("sites/a.conf"), path("sites/a.conf.bak")}));
  GlobBounds stopped;
  // Asks to stop from the very first call, so nothing is collected although several files would
  // match.
  stopped.stop = [] { return true; };
  r = globPaths(machineTree(), path("*/*.conf"), stopped);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace korvid::inventory

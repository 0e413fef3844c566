// What only a POSIX system can put in a configuration tree: FIFOs and device
// files, which must be passed over without a wait; and the shell's own glob
// matcher, fnmatch(3), as the reference for Include patterns.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "inventory/fs_path.h"
#include "inventory/path_glob.h"
#include "inventory/scan.h"
#include "platform/files/path.h"
#include "support/scratch_dir.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;
using korvid::testing::ScratchDir;

const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);

TEST(ScanApacheHost, FifosAndDevicesArePassedOverWithoutWaiting) {
  ScratchDir dir;
  const std::string root = platform::cleanPath(dir.path("t"));
  fs::create_directories(fsPath(root) / "conf.d");
  std::ofstream(fsPath(root) / "apache2.conf") << "Include conf.d/\nInclude /dev/null /dev/zero\n";
  std::ofstream(fsPath(root) / "conf.d" / "b.conf") << "<VirtualHost *>\nServerName b.example\n</VirtualHost>\n";
  ASSERT_EQ(::mkfifo((root + "/conf.d/a.conf").c_str(), 0600), 0);
  // Nobody ever writes to the FIFO: opening it for reading the usual way would
  // wait forever, so a budget turns a wait into a failure instead of a hang.
  auto inv = ScanApache(Context::background(), root, kT0, [] { return std::vector<std::string>{}; },
                        machineTree(), std::chrono::seconds(20));
  ASSERT_TRUE(inv.ok()) << inv.error().text();
  ASSERT_EQ(inv->Sites.size(), 1u);
  EXPECT_EQ(inv->Sites[0].Name, "b.example");
  EXPECT_EQ(inv->Errors, (std::vector<std::string>{root + "/conf.d/a.conf : pas un fichier ordinaire",
                                                   "/dev/null : pas un fichier ordinaire",
                                                   "/dev/zero : pas un fichier ordinaire"}));
}

// NamePattern against fnmatch(3) without flags, over ASCII patterns and names
// that a small alphabet makes up to a few characters, plus a table of the
// shapes that matter. (Characters beyond ASCII are left out: what "?" takes of
// them depends on glibc's locale handling, while the matcher always takes one
// UTF-8 character.) Patterns the matcher refuses (an unclosed class, a final
// backslash) and POSIX class names ("[[:alpha:]]", which Include patterns do
// not have) are left out too.
TEST(NamePatternHost, AgreesWithFnmatch) {
  auto agree = [](const std::string& pattern, const std::string& name) {
    auto np = NamePattern::compile(pattern, true);
    if (!np || pattern.find("[:") != std::string::npos || pattern.find("[=") != std::string::npos ||
        pattern.find("[.") != std::string::npos)
      return;
    const bool ref = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    EXPECT_EQ(np->matches(name), ref) << "pattern " << pattern << " name " << name;
  };

  const std::pair<const char*, const char*> table[] = {
      {"*.conf", ".hidden.conf"}, {"[!a]*", "b.conf"}, {"[^a]*", "a.conf"}, {"[]a]", "]"},
      {"[a-]", "-"},              {"\\*", "*"},       {"[\\]]", "]"},      {"a*b?c*", "aXXbYcZ"},
      {"*a*a*a*", "aaaa"},        {"[z-a]", "m"},       {"[0-9][0-9]-*", "00-default.conf"},
  };
  for (const auto& [p, n] : table) agree(p, n);

  const std::string patternAlphabet = "ab*?[]!^-\\.";
  const std::string nameAlphabet = "ab-].*";
  std::mt19937 rng(20261215);  // a fixed seed: the same cases on every run
  for (int i = 0; i < 20000; ++i) {
    std::string pattern, name;
    for (int k = rng() % 7; k > 0; --k) pattern += patternAlphabet[rng() % patternAlphabet.size()];
    for (int k = rng() % 6; k > 0; --k) name += nameAlphabet[rng() % nameAlphabet.size()];
    agree(pattern, name);
  }
}

}  // namespace
}  // namespace korvid::inventory

/*
 * Runs the Apache configuration scan over real files in scratch folders and checks the inventory,
 * the collected problems and the limits on line length, depth, file count and time. Two fixtures
 * supply the trees: one copies a fixture tree and fills in its placeholders, the other starts
 * empty and lets the test write its files. Tests of the finished result go through ScanApache;
 * those that need closing order or internal counters call file() or include() on the apacheScan
 * inside a KeptScan, whose callback stores the blocks. Expected paths are built from the same
 * cleaned root that is handed to the scan, because they are compared as text.
 */
#include "inventory/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "inventory/config_tree.h"
#include "inventory/directive_reader.h"
#include "inventory/fs_path.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "support/scratch_dir.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// The whole-tree test expects this instant in the JSON as 2025-03-07T22:15:00Z, so the two have to
// change together.
const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);
const std::vector<std::string> kAddresses = {"192.0.2.1", "2001:db8::5"};

// Addresses enter both the JSON and the version, so a fixed list keeps the expected results the
// same on any machine.
std::vector<std::string> fixedAddresses() { return kAddresses; }

// A scan that keeps every closed block, in closing order.
struct KeptScan {
  apacheScan scan;
  std::vector<vhost> vhosts;
  explicit KeptScan(std::string root) {
    scan.root = std::move(root);
    // The callback captures this: a copied or moved KeptScan would still push into the vector of
    // the old object. The tests therefore build it in place and leave it there.
    scan.closed = [this](vhost&& v) { vhosts.push_back(std::move(v)); };
  }
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again: "aa" with "a" turned into "ab" gives "abab". The searched text must not
  // be empty, since an empty one is found at any position and the loop would not end.
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
    s.replace(i, from.size(), to);
  return s;
}

// A copy of the Debian-style fixture tree in a scratch folder, with its document
// roots made there: example.com's "current" is a link to a release folder where
// the system lets us make one.
class DebianTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::cleanPath(dir_.path("apache2"));
    www_ = platform::cleanPath(dir_.path("www"));
    const fs::path fixture = fs::path(KORVID_FIXTURES) / "apache" / "debian";
    for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
      // Folders are not copied themselves; they come into being as parents of the files below, so
      // an empty fixture folder would be absent from the copy.
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), fixture);
      const fs::path to = fsPath(root_) / rel;
      fs::create_directories(to.parent_path());
      std::string text = readBytes(entry.path().string());
      // The fixture files carry placeholders where absolute paths belong. They must be filled in
      // before the scan, or document roots and absolute Includes would not point into the scratch
      // folders.
      text = replaceAll(replaceAll(text, "@WWW@", www_), "@ROOT@", root_);
      writeBytes(to.string(), text);
      // The count is later compared with the number of files the scan read, so a file added to the
      // fixture must be reachable from apache2.conf or that test fails.
      ++copied_;
    }
    fs::create_directories(fsPath(www_) / "example.com" / "releases" / "2025-03-07");
    fs::create_directories(fsPath(www_) / "shop site" / "public");
    std::error_code ec;
    // The error_code form keeps a system that refuses links from throwing here. The plain folder
    // made below then takes the link's place, and real() finds a "current" folder in both cases.
    fs::create_directory_symlink(fsPath(www_) / "example.com" / "releases" / "2025-03-07",
                                 fsPath(www_) / "example.com" / "current", ec);
    linked_ = !ec;
    if (!linked_) fs::create_directories(fsPath(www_) / "example.com" / "current");
  }

  std::string conf(const std::string& rel) const { return joinClean(root_, rel); }
  // Resolves links, as the inventory is expected to do for document roots that exist.
  // fs::canonical throws when the path does not exist, so this is for folders made in SetUp.
  std::string real(const std::string& rel) const {
    return utf8Path(fs::canonical(fsPath(joinClean(www_, rel))));
  }

  // A failed scan is recorded as a test failure and gives an empty Inventory, so the caller goes
  // on without reading a value that is not there. The message after << is evaluated only when the
  // check fails, which is why it may call error().
  Inventory scan(const Instant& at = kT0) const {
    auto inv = ScanApache(Context::background(), root_, at, fixedAddresses);
    EXPECT_TRUE(inv.ok()) << inv.error().text();
    return inv.ok() ? *inv : Inventory{};
  }

  ScratchDir dir_;
  std::string root_, www_;
  bool linked_ = false;
  int copied_ = 0;
};

TEST_F(DebianTree, InventoryOfTheWholeTree) {
  const Inventory inv = scan();
  // Scratch paths can hold characters that JSON must escape, such as a backslash, so they are
  // quoted by the same library before they join the expected text.
  auto q = [](const std::string& s) { return jsonQuote(s); };
  // The version is taken from the result itself, so this text checks all the other fields and the
  // version is recomputed separately below. Files are in byte order: "example.com-le-ssl.conf"
  // precedes "example.com.conf" because "-" (0x2D) is below "." (0x2E). Fields without a value,
  // such as the aliases of loop.example, are left out instead of being written empty.
  const std::string want =
      R"({"source":"apache","version":")" + inv.Version +
      R"(","scanned_at":"2025-03-07T22:15:00Z","sites":[)"
      R"({"name":"example.com","aliases":["www.example.com"],"ports":[80,443],"https":true,)"
      R"("https_redirect":true,"document_root":)" + q(real("example.com/current")) +
      R"(,"user":"example","group":"www-data","php":"/run/php/php8.2-fpm-example.sock",)"
      R"("cert":"/etc/letsencrypt/live/example.com/fullchain.pem","files":[)" +
      q(conf("sites-enabled/example.com-le-ssl.conf")) + "," + q(conf("sites-enabled/example.com.conf")) +
      R"(]},{"name":"legacy.example","ports":[80,8081],"https":false,)"
      R"("redirect_to":"legacy.example.net","document_root":"/srv/korvid-fixture-missing/a","files":[)" +
      q(conf("panel/a-legacy.conf")) + "," + q(conf("panel/b-legacy.conf")) +
      R"(]},{"name":"loop.example","ports":[80],"https":false,"files":[)" + q(conf("includes/loop-b.conf")) +
      R"(]},{"name":"old-shop.example.org","ports":[80],"https":false,"redirect_to":"shop.example.org","files":[)" +
      q(conf("sites-enabled/shop.conf")) +
      R"(]},{"name":"shop.example.org","aliases":["shop.example.net","www.shop.example.org"],)"
      R"("ports":[80,443,8080],"https":true,"https_redirect":true,"document_root":)" +
      q(real("shop site/public")) +
      R"(,"user":"shop","group":"shop","php":"127.0.0.1:9000","cert":"/etc/ssl/certs/shop example.pem",)"
      R"("files":[)" + q(conf("sites-enabled/shop.conf")) +
      R"(]}],"addresses":["192.0.2.1","2001:db8::5"]})";
  EXPECT_EQ(encodeJson(inv).value(), want);
  EXPECT_EQ(inv.Version, inventoryVersion(inv.Sites, inv.Addresses));
  if (linked_) {
    // Both names resolve to the release folder, so the document root expected above is the link's
    // target and not the link.
    EXPECT_EQ(real("example.com/current"), real("example.com/releases/2025-03-07"));
  }
}

TEST_F(DebianTree, EveryFileReadOnceDespiteLoopsAndRepeats) {
  KeptScan k(root_);
  apacheScan& s = k.scan;
  file(s, conf("apache2.conf"), 0);
  // Calling front() on an empty vector would be undefined, but the streamed message is evaluated
  // only when the check fails, and then there is an error to show.
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.files, copied_);  // every file of the tree, once
  EXPECT_EQ(s.visited.size(), static_cast<size_t>(copied_));
  const auto named = [&](const std::string& name) {
    return std::count_if(k.vhosts.begin(), k.vhosts.end(),
                         [&](const vhost& v) { return v.name == name; });
  };
  EXPECT_EQ(named("loop.example"), 1);
  EXPECT_EQ(named("draft.example.org"), 0);  // never closed
  EXPECT_EQ(named(""), 1);                   // the default site, left out of the inventory
  for (const vhost& v : k.vhosts)
    EXPECT_EQ(std::count(v.aliases.begin(), v.aliases.end(), "included.example.com"), 0)
        << "an Include inside a block reached the block";
  // Blocks come in the order their closing lines were read.
  ASSERT_GE(k.vhosts.size(), 2u);
  EXPECT_EQ(k.vhosts.front().name, "loop.example");
  // The path is compared instead of the name because both panel files belong to legacy.example, so
  // the name could not tell which of them closed last.
  EXPECT_EQ(k.vhosts.back().file, conf("panel/b-legacy.conf"));
}

TEST_F(DebianTree, VersionIsStableAndFollowsTheSites) {
  const Inventory first = scan(kT0);
  const Inventory again = scan(kT0 + std::chrono::hours(1));
  EXPECT_EQ(again.Version, first.Version);
  EXPECT_NE(encodeJson(again).value(), encodeJson(first).value());  // the time differs

  // One alias more changes it.
  const std::string site = conf("sites-enabled/shop.conf");
  // The original text is kept so that the later steps start from it again and differ from the
  // first scan in one thing at a time.
  const std::string before = readBytes(site);
  // This relies on the fixture having a DocumentRoot line indented by four blanks with a quoted
  // value. If that text were not found, the file would stay as it was and the check below would
  // fail.
  writeBytes(site, replaceAll(before, "    DocumentRoot \"", "    ServerAlias new.example.org\n    DocumentRoot \""));
  EXPECT_NE(scan().Version, first.Version);

  // Problems do not enter it.
  writeBytes(site, before + "Include [unclosed\n");
  // Writing the original text plus a bad Include also undoes the added alias, so the sites are
  // those of the first scan and the one problem is the only difference.
  const Inventory withProblem = scan();
  EXPECT_EQ(withProblem.Errors.size(), 1u);
  EXPECT_EQ(withProblem.Version, first.Version);

  // Addresses do.
  writeBytes(site, before);
  // The site file has just been restored, so the empty address list is all that differs from the
  // first scan. With no address the "addresses" key is omitted altogether.
  auto none = ScanApache(Context::background(), root_, kT0, [] { return std::vector<std::string>{}; });
  ASSERT_TRUE(none.ok());
  EXPECT_NE(none->Version, first.Version);
  EXPECT_EQ(encodeJson(*none).value().find("\"addresses\""), std::string::npos);
}

TEST(ScanApache, MissingTreeIsTheNotExistError) {
  ScratchDir dir;
  // Nothing is written to the scratch folder, so neither root holds an apache2.conf. Both cases
  // must give an error of the same kind that also names the main file.
  for (const std::string& root : {dir.path("absent"), dir.path("")}) {
    auto inv = ScanApache(Context::background(), root, kT0, fixedAddresses);
    ASSERT_FALSE(inv.ok()) << root;
    EXPECT_TRUE(is(inv.error(), platform::ErrNotExist())) << inv.error().text();
    EXPECT_NE(inv.error().text().find("apache2.conf"), std::string::npos);
  }
}

// A small tree written by the test: file name → content.
class SmallTree : public ::testing::Test {
 protected:
  // Binary mode matters: in text mode some systems would turn "\n" into "\r\n" and spoil the tests
  // that count bytes or write their own line endings. An existing file is replaced, and the
  // temporary stream is closed at the end of the statement, so a scan that follows sees the whole
  // text.
  void write(const std::string& rel, const std::string& text) {
    const fs::path p = fsPath(joinClean(root(), rel));
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string root() const { return platform::cleanPath(dir_.path("t")); }
  std::string path(const std::string& rel) const { return joinClean(root(), rel); }
  Inventory scan() {
    auto inv = ScanApache(Context::background(), root(), kT0, fixedAddresses);
    EXPECT_TRUE(inv.ok()) << inv.error().text();
    return inv.ok() ? *inv : Inventory{};
  }
  // Keeps the inventory's own order, so the comparisons also check that sites are sorted by name
  // and that no name appears twice.
  static std::vector<std::string> names(const Inventory& inv) {
    std::vector<std::string> out;
    for (const Site& s : inv.Sites) out.push_back(s.Name);
    return out;
  }
  ScratchDir dir_;
};

TEST_F(SmallTree, BlocksAndDirectivesBelongToTheirFile) {
  // The second opening line throws away the block on port 80 with its name, so kept.example has
  // port 81 alone. ServerName outside.example stands before any block and must leave no trace.
  write("apache2.conf",
        "ServerName outside.example\n"
        "<VirtualHost *:80>\n"
        "  ServerName dropped.example\n"  // replaced by the next opening line
        "<VirtualHost *:81>\n"
        "  ServerName kept.example\n"
        "  # ServerAlias commented.example\n"
        "  Include inner.conf\n"
        "  ServerAlias #not-a-comment.example\n"
        "</VirtualHost>\n"
        "</VirtualHost>\n"  // nothing open: ignored
        "<VirtualHost 192.0.2.1:80 [2001:db8::1]:8080>\n"
        "  ServerName dual.example\n"
        "</virtualhost>\n");
  // Included while kept.example is open, yet its first line reaches no block, since none is open
  // in this file. Its own block becomes a separate site, and the open block of the including file
  // goes on afterwards.
  write("inner.conf",
        "ServerAlias inner.example\n"
        "<VirtualHost *:9000>\n"
        "  ServerName inner-block.example\n"
        "</VirtualHost>\n");
  const Inventory inv = scan();
  EXPECT_TRUE(inv.Errors.empty());
  ASSERT_EQ(names(inv), (std::vector<std::string>{"dual.example", "inner-block.example", "kept.example"}));
  // One opening line with two addresses gives both ports, and the colons inside the bracketed IPv6
  // address are not taken for a port separator.
  EXPECT_EQ(inv.Sites[0].Ports, (std::vector<int64_t>{80, 8080}));
  EXPECT_EQ(inv.Sites[1].Files, (std::vector<std::string>{path("inner.conf")}));
  EXPECT_EQ(inv.Sites[2].Ports, (std::vector<int64_t>{81}));
  // A "#" starts a comment only as the first character of a line after blanks, so this alias is
  // kept as written while the commented ServerAlias line is dropped.
  EXPECT_EQ(inv.Sites[2].Aliases, (std::vector<std::string>{"#not-a-comment.example"}));
}

TEST_F(SmallTree, IncludeForms) {
  write("apache2.conf",
        "Include conf.d/\n"                   // a folder: its contents, sorted
        "IncludeOptional nothing/*.conf\n"   // no match: no problem
        "Include missing.conf\n"             // the same
        "Include \"sites */*.conf\" extra/x.conf\n"  // several arguments, a quoted blank
        "include " + path("abs/abs.conf") + "\n");
  auto site = [](const std::string& name) {
    return "<VirtualHost *>\nServerName " + name + "\n</VirtualHost>\n";
  };
  write("conf.d/b.conf", site("b.example"));
  write("conf.d/a.conf", site("a.example"));
  write("conf.d/sub/c.conf", site("c.example"));  // folders inside folders too
  write("sites 1/one.conf", site("one.example"));
  write("sites 2/two.conf", site("two.example"));
  // The pattern has to match the whole file name, so "*.conf" must not pick up a name that goes on
  // after ".conf".
  write("sites 2/two.conf.disabled", site("disabled.example"));
  write("extra/x.conf", site("x.example"));
  write("abs/abs.conf", site("abs.example"));
  // The blocks are collected directly because the inventory sorts its sites. Here abs.example must
  // come last, where its Include stands, although its name sorts before b.example.
  KeptScan k(root());
  apacheScan& s = k.scan;
  file(s, path("apache2.conf"), 0);
  EXPECT_TRUE(s.errors.empty());
  std::vector<std::string> order;
  for (const vhost& v : k.vhosts) order.push_back(v.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a.example", "b.example", "c.example", "one.example",
                                             "two.example", "x.example", "abs.example"}));
}

TEST_F(SmallTree, ProblemsAreCollectedUpToTwenty) {
  std::string main = "<VirtualHost *:80>\nServerName still.example\n</VirtualHost>\n";
  // Each pattern opens a character class without closing it, which makes 25 problems, five more
  // than are kept.
  for (int i = 0; i < 25; ++i) main += "Include bad" + std::to_string(i) + "[\n";
  write("apache2.conf", main);
  const Inventory inv = scan();
  // This has to be an ASSERT: the lines below index the problems up to 19 and would read past the
  // end of a shorter list.
  ASSERT_EQ(inv.Errors.size(), kMaxProblems);
  EXPECT_EQ(inv.Errors[0], "Include " + path("bad0[") + " : motif invalide : « [ » sans « ] »");
  // The 8 is the length of "Include " with its blank, so the comparison covers the start of the
  // message up to "bad19" and shows that the first twenty problems are the ones kept.
  EXPECT_EQ(inv.Errors[19].substr(0, 8 + path("bad19").size()), "Include " + path("bad19"));
  EXPECT_EQ(names(inv), (std::vector<std::string>{"still.example"}));
}

TEST_F(SmallTree, LongLineEndsItsFileOnly) {
  write("apache2.conf", "Include a.conf\nInclude b.conf\n");
  // The line is one byte over the limit, and being a comment does not exempt it. The block closed
  // before it is kept, the one after it is never read, and the main file goes on to b.conf.
  write("a.conf", "<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\n" +
                      std::string(kMaxLineBytes + 1, '#') +
                      "\n<VirtualHost *:80>\nServerName after.example\n</VirtualHost>\n");
  write("b.conf", "<VirtualHost *:80>\nServerName b.example\n</VirtualHost>\n");
  const Inventory inv = scan();
  EXPECT_EQ(names(inv), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(inv.Errors, (std::vector<std::string>{path("a.conf") + " : ligne de plus de 1048576 octets"}));
}

TEST_F(SmallTree, MainFileThatIsAFolderIsAProblemNotAFailure) {
  fs::create_directories(fsPath(path("apache2.conf")));
  const Inventory inv = scan();
  ASSERT_EQ(inv.Errors.size(), 1u);
  // rfind with position 0 tests for a prefix. What follows the path is not compared, so the test
  // does not depend on the wording of the reason.
  EXPECT_EQ(inv.Errors[0].rfind(path("apache2.conf") + " : ", 0), 0u) << inv.Errors[0];
  EXPECT_TRUE(inv.Sites.empty());
  // An inventory without sites still writes the key with an empty list, unlike "addresses", which
  // is left out when empty.
  EXPECT_NE(encodeJson(inv).value().find("\"sites\":[]"), std::string::npos);
}

TEST_F(SmallTree, DepthLimit) {
  // Level k includes level k+1 and names one site: 16 levels below the main file
  // are read, the 17th is not.
  for (int k = 0; k <= 18; ++k) {
    const std::string name = k == 0 ? "apache2.conf" : "level" + std::to_string(k) + ".conf";
    // The file of level 18 includes a level19.conf that is never written. This does not matter, as
    // reading stops before it.
    write(name, "Include level" + std::to_string(k + 1) + ".conf\n<VirtualHost *>\nServerName d" +
                    std::to_string(k) + ".example\n</VirtualHost>\n");
  }
  const Inventory inv = scan();
  EXPECT_TRUE(inv.Errors.empty());
  const auto got = names(inv);
  // The main file gives d0 and the 16 levels below it give d1 to d16, which makes 17. Reaching the
  // limit ends the descent without reporting a problem.
  EXPECT_EQ(got.size(), 17u);
  EXPECT_NE(std::find(got.begin(), got.end(), "d16.example"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "d17.example"), got.end());
}

TEST_F(SmallTree, FileLimit) {
  write("apache2.conf", "");
  // In "d/a.conf" the character at index 2 is the letter of the file name, so the sites are
  // a.example, b.example and c.example.
  for (const char* f : {"d/a.conf", "d/b.conf", "d/c.conf"})
    write(f, std::string("<VirtualHost *>\nServerName ") + f[2] + ".example\n</VirtualHost>\n");
  KeptScan k(root());
  apacheScan& s = k.scan;
  // Starting one below the limit leaves room for a single file without writing a whole tree of
  // them. The first match, a.conf, takes that place; b.conf and c.conf are passed over silently.
  s.files = kMaxFiles - 1;
  include(s, "d/*.conf", 1);
  EXPECT_EQ(s.files, kMaxFiles);
  ASSERT_EQ(k.vhosts.size(), 1u);
  EXPECT_EQ(k.vhosts[0].name, "a.example");
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(SmallTree, LinkedFilesAndDanglingLinks) {
  write("apache2.conf", "IncludeOptional sites-enabled/*.conf\n");
  write("sites-available/shop.conf", "<VirtualHost *:80>\nServerName shop.example\n</VirtualHost>\n");
  fs::create_directories(fsPath(path("sites-enabled")));
  std::error_code ec;
  fs::create_symlink(fsPath(path("sites-available/shop.conf")), fsPath(path("sites-enabled/shop.conf")), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(fsPath(path("sites-available/gone.conf")), fsPath(path("sites-enabled/gone.conf")), ec);
  const Inventory inv = scan();
  EXPECT_TRUE(inv.Errors.empty());  // the dangling one is passed over
  ASSERT_EQ(names(inv), (std::vector<std::string>{"shop.example"}));
  // The site is listed under the path by which it was included, the link, and not under the file
  // it points to.
  EXPECT_EQ(inv.Sites[0].Files, (std::vector<std::string>{path("sites-enabled/shop.conf")}));
}

// Links that lead back into the tree: two links to their own folder, one to an
// ancestor and one to a sibling folder. The scan has a budget far above what it
// needs, so a loop fails the test instead of hanging it.
TEST_F(SmallTree, LinkLoopsEndAndEachFileIsReadOnce) {
  write("apache2.conf", "IncludeOptional conf.d\nInclude conf.d/*/*.conf\nInclude other/*.conf\n");
  write("conf.d/a.conf", "<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\n");
  write("conf.d/sub/b.conf", "<VirtualHost *:80>\nServerName b.example\n</VirtualHost>\n");
  write("other/c.conf", "<VirtualHost *:80>\nServerName c.example\n</VirtualHost>\n");
  std::error_code ec;
  // A relative link target is taken from the folder that holds the link, not from the working
  // folder, so "." here means conf.d.
  fs::create_directory_symlink(".", fsPath(path("conf.d/l1")), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(".", fsPath(path("conf.d/l2")), ec);
  fs::create_directory_symlink("../..", fsPath(path("conf.d/sub/up")), ec);
  fs::create_directory_symlink("../conf.d", fsPath(path("other/side")), ec);
  fs::create_symlink("a.conf", fsPath(path("conf.d/same.conf")), ec);

  KeptScan k(root());
  // file() is called directly, so the deadline that ScanApache derives from its budget argument
  // has to be set by hand.
  k.scan.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  file(k.scan, path("apache2.conf"), 0);
  EXPECT_FALSE(k.scan.halt) << k.scan.halt.text();
  EXPECT_TRUE(k.scan.errors.empty()) << k.scan.errors.front();
  EXPECT_EQ(k.scan.files, 4);  // apache2.conf, a, b, c: each once, whatever the paths
  std::vector<std::string> closed;
  for (const vhost& v : k.vhosts) closed.push_back(v.name);
  EXPECT_EQ(closed, (std::vector<std::string>{"a.example", "b.example", "c.example"}));

  // The same through the whole scan, and a loop under the main folder itself.
  fs::create_directory_symlink("..", fsPath(path("conf.d/sub/root")), ec);
  // "Include ." expands the main folder, which also contains apache2.conf, the file being read. It
  // must not be read a second time.
  write("apache2.conf", "Include conf.d/\nInclude .\n");
  auto inv = ScanApache(Context::background(), root(), kT0, fixedAddresses, machineTree(),
                        std::chrono::seconds(20));
  ASSERT_TRUE(inv.ok()) << inv.error().text();
  EXPECT_EQ(names(*inv), (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(inv->Sites[0].Files, (std::vector<std::string>{path("conf.d/a.conf")}));
}

TEST_F(SmallTree, FoldersAreExpandedToABoundedDepth) {
  write("apache2.conf", "Include nest\n");
  std::string dir = "nest";
  for (int k = 0; k < kMaxFolderDepth + 3; ++k) {
    // The file of level k lies in "nest" followed by k times "/d", and its site carries the same
    // number.
    write(dir + "/s.conf", "<VirtualHost *>\nServerName n" + std::to_string(k) + ".example\n</VirtualHost>\n");
    dir += "/d";
  }
  const auto got = names(scan());
  // The folder named by the Include counts as the first level, so sites n0 up to n(kMaxFolderDepth
  // - 1) are found and the three deeper ones are not.
  EXPECT_EQ(got.size(), static_cast<size_t>(kMaxFolderDepth));
  EXPECT_NE(std::find(got.begin(), got.end(), "n" + std::to_string(kMaxFolderDepth - 1) + ".example"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "n" + std::to_string(kMaxFolderDepth) + ".example"), got.end());
}

TEST_F(SmallTree, ByteOrderMarkOpensTheFileUnseen) {
  // Left in place, the mark would become part of the first word and "Include" would not be
  // recognised. In the literal, "\xBF" ends at "I" because that is no hex digit; a text starting
  // with A to F would have to be split off.
  write("apache2.conf", "\xEF\xBB\xBFInclude site.conf\n");
  write("site.conf", "\xEF\xBB\xBF<VirtualHost *:80>\r\nServerName bom.example\r\n</VirtualHost>\r\n");
  EXPECT_EQ(names(scan()), (std::vector<std::string>{"bom.example"}));
}

TEST_F(SmallTree, HostNamesAreOneWhateverTheirCase) {
  write("apache2.conf",
        "<VirtualHost *:80>\nServerName École.EXAMPLE\nServerAlias WWW.ÉCOLE.example\n"
        "Redirect / https://ÉCOLE.example/\n</VirtualHost>\n"
        "<VirtualHost *:443>\nServerName école.example\nSSLEngine on\n</VirtualHost>\n"
        "<VirtualHost *:80>\nServerName ΣΟΦΙΑ.example\nRedirect / http://ÉCOLE.example/\n</VirtualHost>\n");
  const Inventory inv = scan();
  // The blocks on ports 80 and 443 merge into one site once their names are lower case. "é" sorts
  // before "σ" by its UTF-8 bytes, 0xC3 against 0xCF.
  ASSERT_EQ(names(inv), (std::vector<std::string>{"école.example", "σοφια.example"}));
  EXPECT_EQ(inv.Sites[0].Ports, (std::vector<int64_t>{80, 443}));
  EXPECT_EQ(inv.Sites[0].Aliases, (std::vector<std::string>{"www.école.example"}));
  // The redirect target differs from the site's name in case alone, so it counts as the site's own
  // host moved to https and not as a redirect elsewhere.
  EXPECT_TRUE(inv.Sites[0].HTTPSRedirect);
  EXPECT_EQ(inv.Sites[1].RedirectTo, "école.example");
}

// A root given relative to the working folder reads the same tree as its
// absolute form, folder Includes and relative document roots included.
TEST_F(SmallTree, RelativeRootIsTakenFromTheWorkingFolder) {
  write("apache2.conf", "Include conf.d/\n");
  write("conf.d/site.conf", "<VirtualHost *:80>\nServerName rel.example\nDocumentRoot www/rel\n</VirtualHost>\n");
  fs::create_directories(fsPath(path("www/rel")));
  const fs::path before = fs::current_path();
  fs::current_path(fsPath(root()).parent_path());
  auto inv = ScanApache(Context::background(), utf8Path(fsPath(root()).filename()), kT0, fixedAddresses);
  // The working folder belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early and disturb the tests that follow.
  fs::current_path(before);
  ASSERT_TRUE(inv.ok()) << inv.error().text();
  ASSERT_EQ(names(*inv), (std::vector<std::string>{"rel.example"}));
  EXPECT_EQ(inv->Sites[0].Files, (std::vector<std::string>{path("conf.d/site.conf")}));
  // The relative DocumentRoot is taken from the configuration root, neither from the working
  // folder nor from conf.d, where the directive stands.
  EXPECT_EQ(inv->Sites[0].DocumentRoot, utf8Path(fs::canonical(fsPath(path("www/rel")))));
}

TEST_F(SmallTree, ContinuedLineCountsWhole) {
  // Each piece is under the limit; together they are over it.
  const std::string piece(kMaxLineBytes / 2, 'x');
  write("apache2.conf", "Include a.conf\n<VirtualHost *:80>\nServerName main.example\n</VirtualHost>\n");
  // Three pieces of 524288 bytes add up to 1572864, over the limit of 1048576, although no single
  // physical line comes near it. As with one long line, the rest of the file is given up.
  write("a.conf", "<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\nServerAlias " + piece +
                      " \\\n" + piece + " \\\n" + piece + "\n<VirtualHost *:80>\nServerName after.example\n</VirtualHost>\n");
  const Inventory inv = scan();
  EXPECT_EQ(names(inv), (std::vector<std::string>{"a.example", "main.example"}));
  EXPECT_EQ(inv.Errors, (std::vector<std::string>{path("a.conf") + " : ligne de plus de 1048576 octets"}));
}

TEST_F(SmallTree, CancelledOrOverBudgetScanGivesNoInventory) {
  write("apache2.conf", "<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\n");
  // Cancelled before the scan starts, so the result has to be the cancellation error and not an
  // inventory with few or no sites.
  ContextPtr stopped = Context::withCancel(Context::background());
  stopped->cancel();
  auto cancelled = ScanApache(stopped, root(), kT0, fixedAddresses);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(is(cancelled.error(), ErrCanceled()));

  // A budget of zero is used up at once. The result is an error that states the budget, and
  // a.example is not returned as a partial inventory.
  auto late = ScanApache(Context::background(), root(), kT0, fixedAddresses, machineTree(), Duration(0));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "lecture de la configuration interrompue : plus de 0s");

  // A budget too large to add to the clock means no limit, not one already past.
  auto unbounded =
      ScanApache(Context::background(), root(), kT0, fixedAddresses, machineTree(), Duration::max());
  ASSERT_TRUE(unbounded.ok()) << unbounded.error().text();
  EXPECT_EQ(names(*unbounded), (std::vector<std::string>{"a.example"}));
}

}  // namespace
}  // namespace korvid::inventory

/*
 * Checks the inventory records from several sides: their exact JSON text, the version digest
 * computed from it, the merging of vhost blocks into sites, and the path lookups. The JSON tests
 * compare strings in full or search for a fragment, so member order, omitted members and escapes
 * are all fixed by them. The digest test hashes such text itself, which ties the version to the
 * encoding. The last tests use real folders and links, and check that PathResolver gives the same
 * answers as resolved().
 */
#include "inventory/records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "inventory/fs_path.h"
#include "inventory/merge.h"
#include "inventory/path_resolver.h"
#include "base/digest.h"
#include "support/scratch_dir.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// Takes any record that encodeJson accepts. A failed encoding is recorded and gives an empty
// string, which then fails the comparison as well.
std::string json(const auto& v) {
  auto text = encodeJson(v);
  EXPECT_TRUE(text.ok()) << text.error().text();
  return text.ok() ? *text : std::string();
}

TEST(InventoryJson, EmptyMembersAreOmittedOrNullAsMarked) {
  Site bare;
  bare.Name = "a.example";
  // Empty lists are not treated alike: ports and files are written as null, while aliases and the
  // empty strings disappear.
  EXPECT_EQ(json(bare), R"({"name":"a.example","ports":null,"https":false,"files":null})");

  // The values are given by position, so reordering the members of Site would change what this
  // fills in, in part without a compile error, since many neighbours are strings.
  Site full{"b.example", {"www.b.example"}, {80, 443}, true, true, "c.example",
            "/srv/b",    "web1",            "client1", "/run/php.sock", "/etc/b.pem",
            {"/etc/apache2/sites-enabled/b.conf"}};
  EXPECT_EQ(json(full),
            R"({"name":"b.example","aliases":["www.b.example"],"ports":[80,443],"https":true,)"
            R"("https_redirect":true,"redirect_to":"c.example","document_root":"/srv/b",)"
            R"("user":"web1","group":"client1","php":"/run/php.sock","cert":"/etc/b.pem",)"
            R"("files":["/etc/apache2/sites-enabled/b.conf"]})");

  Inventory inv;
  inv.Source = "apache";
  inv.Version = "0123456789abcdef";
  // Nanoseconds since 1970, then the zone offset in seconds. The instant is 22:15:00.25 UTC, so
  // with 3600 the text reads 23:15:00.25+01:00, without trailing zeros in the fraction.
  inv.ScannedAt = Instant::fromUnixNanos(1741385700'250000000, 3600);
  // Here an empty sites list is written as [], not null, while the empty addresses and errors are
  // left out.
  EXPECT_EQ(json(inv), R"({"source":"apache","version":"0123456789abcdef",)"
                       R"("scanned_at":"2025-03-07T23:15:00.25+01:00","sites":[]})");

  inv.Sites = {bare};
  inv.Addresses = {"192.0.2.1"};
  inv.Errors = {"/etc/apache2/x.conf : <refused> & gone"};
  EXPECT_EQ(json(inv), R"({"source":"apache","version":"0123456789abcdef",)"
                       R"("scanned_at":"2025-03-07T23:15:00.25+01:00",)"
                       R"("sites":[{"name":"a.example","ports":null,"https":false,"files":null}],)"
                       R"("addresses":["192.0.2.1"],)"
                       R"("errors":["/etc/apache2/x.conf : \u003crefused\u003e \u0026 gone"]})");
}

TEST(InventoryJson, DeclaredRecordsKeepTheirMemberOrder) {
  Inventory inv;
  // Setting an empty Usage is enough to make the member appear; left unset, as in the test above,
  // it is omitted.
  inv.Usage = Usage{};
  inv.Usage->MeasuredAt = Instant::fromUnixNanos(0);
  inv.Declared = Declared{};
  inv.Declared->ReadAt = Instant::fromUnixNanos(0);
  const std::string empty = json(inv);
  EXPECT_NE(empty.find(R"("usage":{"measured_at":"1970-01-01T00:00:00Z","sites":null,"databases":null})"),
            std::string::npos)
      << empty;
  EXPECT_NE(empty.find(R"("declared":{"read_at":"1970-01-01T00:00:00Z","sites":null})"),
            std::string::npos)
      << empty;

  // The three zeros for log, backup and database bytes are omitted, as is the empty database list.
  SiteUsage su{"c1", 10, 0, 0, 3, 0, {}};
  EXPECT_EQ(json(su), R"({"client":"c1","web_bytes":10,"files":3})");
  su = {"c1", 10, 1, 2, 3, 4, {"db1"}};
  EXPECT_EQ(json(su), R"({"client":"c1","web_bytes":10,"log_bytes":1,"backup_bytes":2,)"
                      R"("files":3,"db_bytes":4,"databases":["db1"]})");
  DeclaredSite ds;
  ds.ID = 7;
  // A false active is written but a false ssl is left out, so a reader has to take a missing ssl
  // as false.
  EXPECT_EQ(json(ds), R"({"id":7,"domain":"","type":"","active":false})");
  ds = {7, "d.example", "vhost", 1, "u", "c", "Client", 500, "8.2", true, true, {"db"}};
  EXPECT_EQ(json(ds), R"({"id":7,"domain":"d.example","type":"vhost","parent_id":1,"user":"u",)"
                      R"("client":"c","client_name":"Client","quota_mb":500,"php":"8.2",)"
                      R"("active":true,"ssl":true,"databases":["db"]})");

  Usage u;
  u.MeasuredAt = Instant::fromUnixNanos(0);
  u.Partial = true;
  // Entered with b.example first on purpose: the output lists the sites by name, a.example before
  // b.example.
  u.Sites = {{"b.example", {"c2", 5, 0, 0, 1, 0, {}}}, {"a.example", su}};
  u.Databases = {{"db1", 4}};
  EXPECT_EQ(json(u), R"({"measured_at":"1970-01-01T00:00:00Z","partial":true,"sites":{)"
                     R"("a.example":{"client":"c1","web_bytes":10,"log_bytes":1,"backup_bytes":2,)"
                     R"("files":3,"db_bytes":4,"databases":["db1"]},)"
                     R"("b.example":{"client":"c2","web_bytes":5,"files":1}},"databases":{"db1":4}})");
  Declared d{Instant::fromUnixNanos(0), {DeclaredSite{}}};
  EXPECT_EQ(json(d), R"({"read_at":"1970-01-01T00:00:00Z","sites":[{"id":0,"domain":"","type":"","active":false}]})");
}

TEST(InventoryVersion, DigestOfSitesAndAddressesOnly) {
  Site s;
  s.Name = "a<b>&c";
  s.Ports = {80};
  s.Files = {"/f"};
  // The escaped form is part of what gets hashed, so a change to the escaping alone would give
  // every site with such characters a new version.
  const std::string sitesText =
      R"([{"name":"a\u003cb\u003e\u0026c","ports":[80],"https":false,"files":["/f"]}])";
  auto hexOf = [](const std::string& text) {
    // Eight bytes of the SHA-256 make 16 hex digits, the length checked at the end of this test.
    return hexLower(sha256(text).data(), 8);
  };
  // The hashed text wraps the sites as "S" and the addresses as "A". No addresses count as null,
  // yet no sites count as [], and both spellings affect the digest.
  EXPECT_EQ(inventoryVersion({s}, {}), hexOf(R"({"S":)" + sitesText + R"(,"A":null})"));
  EXPECT_EQ(inventoryVersion({s}, {"192.0.2.1"}),
            hexOf(R"({"S":)" + sitesText + R"(,"A":["192.0.2.1"]})"));
  EXPECT_EQ(inventoryVersion({}, {}), hexOf(R"({"S":[],"A":null})"));
  EXPECT_EQ(inventoryVersion({}, {}).size(), 16u);
}

// Sets only the file, name and ports; the other members keep their defaults, so each test spells
// out just those it is about.
vhost block(const std::string& file, const std::string& name, std::vector<int64_t> ports) {
  vhost v;
  v.file = file;
  v.name = name;
  v.ports = std::move(ports);
  return v;
}

TEST(MergeVhosts, RedirectPairBecomesOneSite) {
  vhost plain = block("/s/b.conf", "example.com", {80});
  plain.httpsRedirect = true;
  plain.aliases = {"www.example.com", "example.com"};
  vhost tls = block("/s/a.conf", "example.com", {443, 443});
  tls.ssl = true;
  tls.aliases = {"www.example.com", "cdn.example.com", ""};
  // A block without a name yields no site, even with a document root set.
  vhost nameless = block("/s/default.conf", "", {80});
  nameless.docRoot = "/var/www/html";

  const auto sites = mergeVhosts({plain, nameless, tls});
  ASSERT_EQ(sites.size(), 1u);
  const Site& s = sites[0];
  EXPECT_EQ(s.Name, "example.com");
  EXPECT_EQ(s.Aliases, (std::vector<std::string>{"cdn.example.com", "www.example.com"}));
  EXPECT_EQ(s.Ports, (std::vector<int64_t>{80, 443}));
  EXPECT_TRUE(s.HTTPS);
  EXPECT_TRUE(s.HTTPSRedirect);
  // Files are sorted, not kept in the order of the blocks: b.conf was passed first.
  EXPECT_EQ(s.Files, (std::vector<std::string>{"/s/a.conf", "/s/b.conf"}));
}

// Each setting is given by two or more of three blocks for one name, to show which one is kept.
// The document root, user, PHP socket and certificate come from the earliest block that has them,
// whereas the redirect target comes from the third block although the first sets one too.
TEST(MergeVhosts, WhichBlockWins) {
  vhost first = block("/s/1.conf", "x.example", {});
  first.redirectTo = "one.example";
  first.docRoot = "/korvid-missing/first";
  first.php = "/run/first.sock";
  vhost second = block("/s/2.conf", "x.example", {});
  second.user = "web2";  // the account moves as a pair: no group here
  second.cert = "/etc/second.pem";
  vhost third = block("/s/3.conf", "x.example", {});
  third.redirectTo = "three.example";
  third.docRoot = "/korvid-missing/third";
  third.user = "web3";
  third.group = "grp3";
  third.php = "/run/third.sock";
  third.cert = "/etc/third.pem";
  // A TLS block redirecting to itself says nothing about plain http.
  third.ssl = true;
  third.httpsRedirect = true;
  vhost other = block("/s/0.conf", "a.example", {8080});

  const auto sites = mergeVhosts({first, second, third, other});
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].Name, "a.example");
  const Site& s = sites[1];
  EXPECT_EQ(s.RedirectTo, "three.example");
  EXPECT_EQ(s.DocumentRoot, "/korvid-missing/first");  // missing: as written
  EXPECT_EQ(s.User, "web2");
  // Taking "grp3" here would pair web2 with the group of another account.
  EXPECT_EQ(s.Group, "");
  EXPECT_EQ(s.PHP, "/run/first.sock");
  EXPECT_EQ(s.Cert, "/etc/second.pem");
  EXPECT_TRUE(s.HTTPS);
  EXPECT_FALSE(s.HTTPSRedirect);
  // HTTPS is true, yet no port 443 is made up for it: blocks without ports give a site without
  // ports.
  EXPECT_TRUE(s.Ports.empty());
  EXPECT_EQ(json(s).find(R"("ports":null)") != std::string::npos, true);
}

TEST(MergeVhosts, SitesSortedByBytes) {
  // Names are compared with their case, so B.example and b.example stay two sites, and "B" (0x42)
  // sorts before "a" (0x61). The two b.example blocks become one, with their shared file listed
  // once.
  const auto sites = mergeVhosts({block("/f", "b.example", {}), block("/f", "B.example", {}),
                                  block("/f", "a.example", {}), block("/f", "b.example", {})});
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].Name, "B.example");
  EXPECT_EQ(sites[1].Name, "a.example");
  EXPECT_EQ(sites[2].Name, "b.example");
  EXPECT_EQ(sites[2].Files, (std::vector<std::string>{"/f"}));
}

TEST(Unique, StringsAndInts) {
  // The second argument is a value to leave out, here "x"; empty strings are dropped as well.
  EXPECT_EQ(uniqueStrings({"b", "", "a", "x", "b", "a"}, "x"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(uniqueStrings({}, "").empty());
  // In UTF-8 "é" starts with byte 0xC3, above "z" (0x7A), so it comes last.
  EXPECT_EQ(uniqueStrings({"é", "z", "Z"}), (std::vector<std::string>{"Z", "z", "é"}));
  EXPECT_EQ(uniqueInts({443, 80, 443, -1, 80}), (std::vector<int64_t>{-1, 80, 443}));
}

TEST(Resolved, FollowsLinksAndKeepsMissingPaths) {
  ScratchDir dir;
  fs::create_directories(dir.path("releases/v2"));
  // The scratch folder may itself lie behind a link, so the expected path is made canonical rather
  // than taken as built.
  const std::string real = utf8Path(fs::canonical(dir.path("releases/v2")));
  EXPECT_EQ(resolved(dir.path("releases/v2")), real);
  EXPECT_EQ(resolved(dir.path("releases/missing")), dir.path("releases/missing"));

  std::error_code ec;
  fs::create_directory_symlink(dir.path("releases/v2"), dir.path("current"), ec);
  // The checks above need no links and have already run when this skips.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(resolved(dir.path("current")), real);
}

// The resolver remembers the folders it has seen; every answer, first or from
// memory, must be the one resolved() gives.
TEST(PathResolver, AgreesWithResolvedFirstAndAgain) {
  ScratchDir dir;
  fs::create_directories(dir.path("www/a/current"));
  fs::create_directories(dir.path("www/b"));
  writeBytes(dir.path("www/file"), "x");
  // Mixes existing folders, missing ones, a plain file used as a folder, dot segments, a trailing
  // slash, relative paths, the empty path and the root.
  std::vector<std::string> paths = {
      dir.path("www/a/current"), dir.path("www/a"), dir.path("www/b/missing"),
      dir.path("www/missing/current"), dir.path("www/file"), dir.path("www/file/below"),
      dir.path("www/a/../b"), dir.path("www/./a"), dir.path("www/a/current") + "/",
      "www/a/current", "relative/missing", "", "/",
  };
  std::error_code ec;
  fs::create_directory_symlink(dir.path("www/a"), dir.path("www/link"), ec);
  // Kept apart because the calls below overwrite ec.
  const bool links = !ec;
  if (links) {
    // A relative target counts from the folder holding the link, so www/a/up leads to www/b. In
    // "www/a/up/../a", following the link first ends at www/a, while striking out "up/.." as text
    // would leave www/a/a, which does not exist.
    fs::create_directory_symlink("../b", dir.path("www/a/up"), ec);
    fs::create_symlink(dir.path("www/nowhere"), dir.path("www/dangling"), ec);
    fs::create_symlink(dir.path("www/file"), dir.path("www/filelink"), ec);
    // Points to itself, so following it never reaches a real file.
    fs::create_symlink(dir.path("www/loop"), dir.path("www/loop"), ec);
    for (const char* rel : {"www/link", "www/link/current", "www/link/up", "www/link/up/x",
                            "www/link/../b", "www/dangling", "www/dangling/x", "www/filelink",
                            "www/filelink/x", "www/loop", "www/loop/x", "www/a/up/../a"})
      paths.push_back(dir.path(rel));
  }
  for (const std::string& base : {std::string(), dir.dir().string()}) {
    // One resolver serves the whole list, so folders met in one path can be reused for the next; a
    // new one is made per base because relative paths mean something else under each.
    PathResolver resolver(base);
    // The second round asks for the same paths again, now that the resolver has seen them all.
    for (int round = 0; round < 2; ++round)
      for (const std::string& path : paths)
        EXPECT_EQ(resolver.resolve(path), resolved(path, base)) << path << " under " << base;
  }
  // Skips only at the end, so the paths without links are compared on any system.
  if (!links) GTEST_SKIP() << "no symbolic links here";
}

}  // namespace
}  // namespace korvid::inventory

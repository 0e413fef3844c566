// korvid-cp's fleet pages over HTTP: who may see them, what they refuse, and
// that what machines send reaches them as text.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/page_forms.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFleetKey = "KST-pages-1234";
constexpr const char* kAdmin = "pages-admin-secret";

// Gives each test its own folder, server and HTTP client. Nothing runs until start() is called, so
// a test can choose its flags first; get() and seedHostile() use the client that start() creates
// and must come after it. Plain HTTP is used, so the client needs no certificate.
class FleetPagesTest : public ::testing::Test {
 protected:
  // The argument replaces the default admin token instead of adding to it: start({}) gives a
  // server with no token. A second call works on the same folder, so it finds the data the earlier
  // server left, once that one has been stopped.
  void start(std::vector<std::string> extra = {"-admin-token", kAdmin}) {
    std::filesystem::create_directories(dir / "answers");
    // Later tests rely on these values: inode:* makes a missing inode check count as hidden, and
    // 30 appears on the machine page as the delay before the next report.
    std::ofstream(dir / "answers/default.json")
        << R"({"next_report": 30, "config": {"disabled": ["inode:*"], "thresholds": {"cpu": {"warn": 70, "crit": 90}}}})";
    std::vector<std::string> flags = {"-insecure-http", "-fleet-key", std::string("pages=") + kFleetKey, "-answers",
                                      dir / "answers"};
    flags.insert(flags.end(), extra.begin(), extra.end());
    auto s = ControlPlaneServer::Start(dir.path(), flags);
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
    client = std::make_unique<httplib::Client>(cp->baseUrl());
  }

  void TearDown() override {
    // There is no server to stop when start() was not called or failed.
    if (!cp) return;
    // A non-zero exit fails the test even when all its own checks passed. It comes before the log
    // is printed, so that failure brings the log out too.
    EXPECT_EQ(cp->process().stop(), 0);
    if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log();
  }

  // Sets hostile.id, from which the tests build the machine page's address.
  void seedHostile() {
    std::string why;
    ASSERT_TRUE(enrollAndReport(*client, kFleetKey, hostile, kHostileHost, hostileReport().dump(), why)) << why;
  }

  // Headers given by the caller replace the bearer token, they are not added to it.
  httplib::Result get(const std::string& path, httplib::Headers h = {{"Authorization", std::string("Bearer ") + kAdmin}}) {
    return client->Get(path, h);
  }

  // Declared first, so destroyed last: the folder outlives the server that keeps its data and log
  // there.
  TempDir dir;
  std::unique_ptr<ControlPlaneServer> cp;
  std::unique_ptr<httplib::Client> client;
  TestMachine hostile;
};

TEST_F(FleetPagesTest, EveryPageAnswers401WithoutTheTokenAndTheFormOpensThem) {
  start();
  seedHostile();
  const std::string machinePage = "/fleet/machine?id=" + hostile.id;
  struct Attempt {
    const char* name;
    httplib::Headers headers;
  };
  // Near misses as well as plain absence. The fleet key is valid for enrolling but must not open
  // the pages, and the admin token is valid as a bearer but not as the value of the session
  // cookie.
  const Attempt refused[] = {
      {"nothing", {}},
      {"wrong bearer", {{"Authorization", "Bearer not-the-token"}}},
      {"fleet key as bearer", {{"Authorization", std::string("Bearer ") + kFleetKey}}},
      {"token as cookie", {{"Cookie", std::string("korvid_session=") + kAdmin}}},
      {"forged cookie", {{"Cookie", "korvid_session=" + std::string(64, '0')}}},
  };
  // The last address has a malformed id and an unknown status. Someone with the token would get
  // 400 for it; 401 here shows that access is decided before the query is examined.
  for (const std::string path : {"/", "/fleet", machinePage.c_str(), "/fleet/machine?id=zz&status=bad"}) {
    for (const auto& a : refused) {
      auto r = client->Get(path, a.headers);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 401) << path << " with " << a.name;
      EXPECT_NE(r->body.find("action=\"/fleet/login\""), std::string::npos) << "no sign-in form on " << path;
      // Only "web", the part of the host name before its markup, is searched for, so a leak is
      // found whether the name was escaped or not.
      EXPECT_EQ(r->body.find(kHostileHost.substr(0, 3)), std::string::npos) << "fleet data leaked on " << path;
    }
  }

  auto wrong = client->Post("/fleet/login", "token=guess", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  auto tooLong = client->Post("/fleet/login", "token=" + std::string(4096, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(tooLong);
  // 413 and not 401: the form is turned away for its size, not as a wrong guess.
  EXPECT_EQ(tooLong->status, 413);

  auto ok = client->Post("/fleet/login", std::string("token=") + kAdmin, "application/x-www-form-urlencoded");
  ASSERT_TRUE(ok);
  // A 303 makes the browser fetch the fleet page with GET, so reloading it does not post the token
  // again.
  EXPECT_EQ(ok->status, 303);
  EXPECT_EQ(ok->get_header_value("Location"), "/fleet");
  const std::string setCookie = ok->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
  EXPECT_EQ(setCookie.find(kAdmin), std::string::npos) << "the cookie carries the token itself: " << setCookie;
  // Keeps the name=value pair and drops the attributes after the first semicolon, as a browser
  // does when it sends the cookie back.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  for (const std::string& path : {std::string("/fleet"), machinePage}) {
    // The session cookie comes second, after an unrelated one, so the server has to find it by
    // name in the list.
    auto withCookie = client->Get(path, httplib::Headers{{"Cookie", "theme=dark; " + cookie}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200) << path;
    auto withBearer = get(path);
    ASSERT_TRUE(withBearer);
    EXPECT_EQ(withBearer->status, 200) << path;
    EXPECT_NE(withBearer->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  }
}

// The machine page says what changed: each check's timeline, the checks the
// latest report no longer carries (hidden by the pushed configuration or
// gone), and the difference from the report before.
TEST_F(FleetPagesTest, MachinePageShowsTheTimelineTheAbsentChecksAndTheDifference) {
  start();
  nlohmann::json first = hostileReport();
  // Only the first report has this check. It matches the pushed inode:* pattern, so its absence
  // must be explained by the configuration, while smart:0, dropped below, matches no pattern and
  // must simply be reported as gone.
  first["checks"].push_back({{"id", "inode:C:"}, {"type", "inode"}, {"status", "ok"}, {"msg", "inodes"},
                             {"ts", "2026-12-15T10:00:00Z"}});
  std::string why;
  ASSERT_TRUE(enrollAndReport(*client, kFleetKey, hostile, kHostileHost, first.dump(), why)) << why;
  nlohmann::json second = hostileReport();
  nlohmann::json kept = nlohmann::json::array();
  // c is a copy: the edits reach the report only through kept, which replaces the whole list
  // afterwards.
  for (auto c : second["checks"]) {
    if (c["id"] == "smart:0") continue;
    if (c["id"] == "svc:spooler") c["status"] = "ok", c["msg"] = "spooler en marche";
    kept.push_back(c);
  }
  second["checks"] = kept;
  // Serialised once, because the signature is made over this text and the same bytes must be sent.
  const std::string body = second.dump();
  auto rep = client->Post("/api/v1/report", httplib::Headers{{"Authorization", hostile.sign(body)}}, body,
                          "application/json");
  ASSERT_TRUE(rep);
  ASSERT_LT(rep->status, 300);

  auto page = get("/fleet/machine?id=" + hostile.id);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  // Cuts the page from the element's id to the end of the table that follows. An unknown id gives
  // an empty string, so the searches made in it fail instead of matching text elsewhere on the
  // page.
  auto section = [&](const std::string& id) {
    const size_t at = html.find("id=\"" + id + "\"");
    return at == std::string::npos ? std::string() : html.substr(at, html.find("</table>", at) - at);
  };
  const std::string timeline = section("timeline");
  const size_t spooler = timeline.find("svc:spooler");
  ASSERT_NE(spooler, std::string::npos) << timeline;
  // Limited to the spooler's own row; another check's badges further down could otherwise satisfy
  // the order tested next.
  const std::string spoolerRow = timeline.substr(spooler, timeline.find("</tr>", spooler) - spooler);
  const size_t okAt = spoolerRow.find("s-ok"), critAt = spoolerRow.find("s-crit");
  // The check went from crit to ok, so ok standing first means the timeline lists the newest state
  // first.
  EXPECT_TRUE(okAt != std::string::npos && critAt != std::string::npos && okAt < critAt) << spoolerRow;
  EXPECT_NE(spoolerRow.find("spooler en marche"), std::string::npos);
  EXPECT_EQ(timeline.find("<script>"), std::string::npos);

  const std::string absent = section("absent");
  const size_t inode = absent.find("inode:C:"), smart = absent.find("smart:0");
  ASSERT_NE(inode, std::string::npos) << absent;
  ASSERT_NE(smart, std::string::npos) << absent;
  // Each reason is looked for between the check's ID and the end of its row, so the two
  // explanations cannot be swapped unnoticed.
  EXPECT_NE(absent.substr(inode, absent.find("</tr>", inode) - inode).find("hidden by the pushed configuration"),
            std::string::npos);
  EXPECT_NE(absent.substr(smart, absent.find("</tr>", smart) - smart).find("no longer reported"), std::string::npos);

  const std::string difference = section("difference");
  EXPECT_NE(difference.find("svc:spooler"), std::string::npos) << difference;
  EXPECT_NE(difference.find("smart:0"), std::string::npos) << difference;
  // cpu is the same in both reports, so it must not be listed. The angle brackets match a cell
  // holding exactly that ID and not the letters inside another text.
  EXPECT_EQ(difference.find(">cpu<"), std::string::npos) << difference;
}

// A change made from the pages needs the session and the form token of the
// page it came from; a page of another site can send the cookie, not the token.
TEST_F(FleetPagesTest, FormsAreRefusedWithoutTheTokenOfTheSessionsPages) {
  start();
  auto ok = client->Post("/fleet/login", std::string("token=") + kAdmin, "application/x-www-form-urlencoded");
  ASSERT_TRUE(ok);
  const std::string setCookie = ok->get_header_value("Set-Cookie");
  // The client is given the cookie by hand on each request, which lets the attempts below leave it
  // out.
  const httplib::Headers session{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
  auto fleet = client->Get("/fleet", session);
  ASSERT_TRUE(fleet);
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = fleet->body.find(marker);
  ASSERT_NE(at, std::string::npos) << "no form token on the fleet page";
  // The 64 characters after the marker. The forged token below has the same length, so it is
  // refused for its value and not for its shape.
  const std::string token = fleet->body.substr(at + marker.size(), 64);

  struct Attempt {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // Each attempt lacks one thing only. A good token without a session is 401, since there is
  // nobody to check it against; a session without exactly one good token is 403, and a repeated
  // field is refused even though both copies are right. The last body holds a good token but runs
  // to 16456 bytes, past the size limit.
  const Attempt attempts[] = {
      {"no session", {}, "csrf=" + token, 401},
      {"no form token", session, "", 403},
      {"a forged form token", session, "csrf=" + std::string(64, '0'), 403},
      {"the token twice", session, "csrf=" + token + "&csrf=" + token, 403},
      {"a form too long", session, "csrf=" + token + "&x=" + std::string(16 * 1024, 'x'), 413},
  };
  for (const auto& a : attempts) {
    auto r = client->Post("/fleet/logout", a.headers, a.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << a.name;
    EXPECT_EQ(r->status, a.status) << a.name;
    // A refusal that also cleared the cookie would let another site sign the operator out.
    EXPECT_FALSE(r->has_header("Set-Cookie")) << a.name;
  }
  // Must come last, as it ends the session. Its success also shows that none of the refused
  // attempts had ended it.
  auto out = client->Post("/fleet/logout", session, "csrf=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // A Max-Age of 0 tells the browser to drop the cookie at once.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(FleetPagesTest, PagesAreOffWithoutATokenAndOpenOnlyOnLoopbackWithTheDevelopmentFlag) {
  // Neither a token nor -fleet-open: the pages answer 404, as if they did not exist, and offer no
  // sign-in form that could never succeed.
  start({});
  for (const char* path : {"/fleet", "/"}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  auto login = client->Post("/fleet/login", "token=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 404);

  auto wide = ChildProcess::Start({KORVID_CP_PATH, "-listen", "0.0.0.0:0", "-fleet-open",
                                   "-fleet-key", "a=KST-x", "-data", dir / "wide"},
                                  dir / "wide.log");
  ASSERT_TRUE(wide) << wide.error().text();
  // The refusal must come at startup, as exit code 2 with the reason in the log.
  EXPECT_EQ((*wide)->waitExit(10s), 2) << readFile(dir / "wide.log");
  EXPECT_NE(readFile(dir / "wide.log").find("-fleet-open serves loopback addresses only"), std::string::npos);
}

TEST_F(FleetPagesTest, MachineTextsAreShownAsTextAndChecksSortedBySeverity) {
  start();
  seedHostile();
  auto fleet = get("/fleet");
  ASSERT_TRUE(fleet);
  ASSERT_EQ(fleet->status, 200);
  EXPECT_NE(fleet->body.find("web&lt;b&gt;01&lt;/b&gt;"), std::string::npos) << fleet->body;
  EXPECT_EQ(fleet->body.find("<b>"), std::string::npos);
  EXPECT_NE(fleet->body.find(hostile.id), std::string::npos);

  auto page = get("/fleet/machine?id=" + hostile.id);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& body = page->body;
  // The server writes the quotes as &#39;. The browser test expects plain quotes for the same
  // message, because Chromium parses the page and serialises text again without escaping them.
  EXPECT_NE(body.find("&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt; service arrêté"), std::string::npos);
  EXPECT_NE(body.find("&lt;i&gt;detail&lt;/i&gt;"), std::string::npos);
  EXPECT_NE(body.find("shop.example&lt;img src=x&gt;"), std::string::npos);
  // The page uses none of these elements itself, so a single raw one would have come from the
  // machine's texts.
  for (const char* raw : {"<script", "<img", "<i>"}) EXPECT_EQ(body.find(raw), std::string::npos) << raw;

  // Severity first: crit, warn, unknown, ok.
  std::vector<std::string> order;
  // The lazy .*? skips the badge cell and stops at the first ID cell after it, so each match stays
  // with its own check.
  std::regex row(R"re(<tr class="check" data-status="(\w+)"><td>.*?</td><td class="mono id">([^<]*)</td>)re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it)
    order.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(order, (std::vector<std::string>{"crit svc:spooler", "warn disk:C:", "unknown smart:0", "ok cpu"}));
  // The value and the unit are separate fields of the report, joined for display.
  EXPECT_NE(body.find("42.5 %"), std::string::npos);
  // The configuration the next answer pushes, with its version.
  EXPECT_NE(body.find("inode:*"), std::string::npos);
  EXPECT_NE(body.find("&quot;version&quot;"), std::string::npos);
  EXPECT_NE(body.find("Next report asked in 30 s"), std::string::npos);
}

TEST_F(FleetPagesTest, FiltersNarrowTheChecksAndEveryQueryIsBounded) {
  start();
  seedHostile();
  const std::string base = "/fleet/machine?id=" + hostile.id;
  // Counts the check rows a query leaves. A failed request is recorded and counted as 0; it is
  // written size_t(0) because both returns of the lambda must have the same type.
  auto rowsOf = [&](const std::string& query) {
    auto r = get(base + query);
    if (!r || r->status != 200) {
      ADD_FAILURE() << query << ": " << (r ? r->status : -1);
      return size_t(0);
    }
    size_t n = 0;
    // Moving one character past each match keeps find from returning the same row again.
    for (size_t at = 0; (at = r->body.find("<tr class=\"check\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(rowsOf(""), 4u);
  EXPECT_EQ(rowsOf("&status=warn"), 1u);
  EXPECT_EQ(rowsOf("&q=SPOOLER"), 1u);           // the ID, case aside
  EXPECT_EQ(rowsOf("&q=presque"), 1u);           // the message
  // Decodes to "<i>detail", a text that all four checks carry in their detail, so none is filtered
  // out.
  EXPECT_EQ(rowsOf("&q=%3Ci%3Edetail"), 4u);     // the details
  // The filters add up: the spooler matches the text but is crit, not ok, so nothing is left.
  EXPECT_EQ(rowsOf("&status=ok&q=spooler"), 0u);
  // 200 characters is the longest search accepted; the first refused query below has 201.
  EXPECT_EQ(rowsOf("&q=" + std::string(200, 'x')), 0u);

  struct Refused {
    std::string query;
    int status;
  };
  // A parameter given twice is refused, even when each value would be valid alone, so the page
  // never has to choose between them.
  const Refused refused[] = {
      {"&q=" + std::string(201, 'x'), 400},
      {"&status=fine", 400},
      {"&status=ok&status=crit", 400},
      {"&id=" + std::string(32, 'a'), 400},  // a second id
  };
  for (const auto& c : refused) {
    auto r = get(base + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.query.substr(0, 40);
  }
  // In turn: no id, one that is too long, one with path characters, and one in upper case.
  for (const std::string& path : {std::string("/fleet/machine"), std::string("/fleet/machine?id=") + std::string(65, 'a'),
                                  std::string("/fleet/machine?id=../x"), std::string("/fleet/machine?id=ABC")}) {
    auto r = get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
  }
  auto unknown = get("/fleet/machine?id=" + std::string(32, 'a'));
  ASSERT_TRUE(unknown);
  // This id is well formed but belongs to no machine, hence 404 where the malformed ones got 400.
  EXPECT_EQ(unknown->status, 404);
  // A head past the server's cap is refused before any page code runs.
  auto huge = get(base + "&q=" + std::string(20000, 'x'));
  ASSERT_TRUE(huge);
  // The search is also far over its own limit of 200, so a 400 here would mean the page had
  // handled the request.
  EXPECT_EQ(huge->status, 431);
}

// A secret file as korvid-cp wants one: the owner's only.
std::string secretFile(const std::filesystem::path& path, const std::string& secret) {
  // The stream is a temporary, closed at the end of the statement, so the text is on file before
  // the permissions change. The newline is not part of the secret: tests sign in without it.
  std::ofstream(path) << secret << "\n";
  // replace sets exactly these two bits, whatever the umask gave the new file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  return path.string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adds two named operators, alice and bob, to the fixture, with helpers that act as a machine
// (enrol, report) or as a signed-in browser (page).
class OperatorPagesTest : public FleetPagesTest {
 protected:
  // Can be called again after the server was stopped: the secret files are rewritten with the same
  // contents and the data folder is the same, so accounts and sessions carry over.
  void startNamed() {
    start({"-admin-token-file", "alice=" + secretFile(dir / "alice", "alice-secret"), "-admin-token-file",
           "bob=" + secretFile(dir / "bob", "bob-secret")});
  }
  // The enrolment of m under host: its status, and m's id when it is 200.
  int enrol(TestMachine& m, const std::string& host) {
    const std::string body = nlohmann::json{{"host", host}, {"public_key", m.publicKey()}}.dump();
    auto r = client->Post("/api/v1/enroll", httplib::Headers{{"Authorization", std::string("Bearer ") + kFleetKey}},
                          body, "application/json");
    // -1 is no HTTP status, so a lost connection cannot pass for an expected answer.
    if (!r) return -1;
    // On any other status m.id keeps its value, so a refused machine does not take on an id.
    if (r->status == 200) m.id = nlohmann::json::parse(r->body).at("machine_id").get<std::string>();
    return r->status;
  }
  // Returns the raw result, since the tests expect some of these reports to be refused.
  httplib::Result report(TestMachine& m) {
    const std::string body = hostileReport().dump();
    return client->Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body, "application/json");
  }
  std::string page(const std::string& path, const std::string& cookie) {
    auto r = client->Get(path, httplib::Headers{{"Cookie", cookie}});
    // Meant for pages that should open. Otherwise the failure is recorded and the empty text lets
    // the test go on to its other checks.
    if (!r || r->status != 200) {
      ADD_FAILURE() << path << ": " << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      return "";
    }
    return r->body;
  }
};

TEST_F(OperatorPagesTest, NamedTokensSignInApprovalAndRetirementAreAuditedSessionsOutliveARestartAndSignOutEnds) {
  startNamed();
  TestMachine old, fresh;
  ASSERT_EQ(enrol(old, "srv-a"), 200);
  ASSERT_EQ(report(old)->status, 200);
  // The same name in another case, with another key: it counts as the same machine, so it is not
  // enrolled but waits for an operator's decision.
  ASSERT_EQ(enrol(fresh, "SRV-A"), 409);
  // alice signs in before bob, and the audit rows expected further down depend on that order.
  const std::string alice = signIn(*client, "alice-secret"), bob = signIn(*client, "bob-secret");
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());
  EXPECT_TRUE(signIn(*client, "carol-secret").empty());

  std::string fleet = page("/fleet", alice);
  ASSERT_TRUE(contains(fleet, "Pending re-enrolments")) << fleet;
  // Both fingerprints are shown, so that an operator can compare the key in use with the one
  // asking to replace it.
  EXPECT_TRUE(contains(fleet, keyFingerprint(old.publicKey())));
  EXPECT_TRUE(contains(fleet, keyFingerprint(fresh.publicKey())));
  EXPECT_TRUE(contains(fleet, "127.0.0.1"));
  // The fields come from the form on the page, form token included, so the post sends what a
  // browser would.
  auto approve = formFields(fleet, "/fleet/reenrolment/approve");
  ASSERT_TRUE(approve);
  auto approved = postForm(*client, alice, "/fleet/reenrolment/approve", *approve);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 303) << approved->body;
  // A second approval of the same row finds it decided.
  auto again = postForm(*client, alice, "/fleet/reenrolment/approve", *approve);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  auto refused = report(old);
  ASSERT_TRUE(refused);
  // Approving the new key retired the machine that held the name: a report accepted earlier from
  // the same key is now refused.
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "machine retired");
  const std::string oldId = old.id;
  // Approval does not enrol by itself. The machine asks again with the same key and this time gets
  // an id, a new one and not the old machine's.
  ASSERT_EQ(enrol(fresh, "SRV-A"), 200);
  EXPECT_NE(fresh.id, oldId);
  ASSERT_EQ(report(fresh)->status, 200);

  // bob retires the new machine by hand from its page.
  auto retire = formFields(page("/fleet/machine?id=" + fresh.id, bob), "/fleet/retire");
  ASSERT_TRUE(retire);
  auto retired = postForm(*client, bob, "/fleet/retire", *retire);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->status, 303);
  fleet = page("/fleet", bob);
  // Cut from the heading onwards, so an id listed among the live machines above it does not count.
  const std::string retiredSection = fleet.substr(fleet.find("Retired machines"));
  EXPECT_TRUE(contains(retiredSection, oldId) && contains(retiredSection, fresh.id)) << fleet;
  EXPECT_FALSE(contains(fleet, "Pending re-enrolments"));
  EXPECT_TRUE(contains(page("/fleet/machine?id=" + oldId, bob), "Retired "));

  const std::string audit = page("/fleet/audit", alice);
  std::vector<std::string> rows;
  std::regex row(R"re(<tr><td>[^<]*</td><td>(\w+)</td><td>([^<]*)</td>)re");
  for (auto it = std::sregex_iterator(audit.begin(), audit.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back((*it)[1].str() + ": " + (*it)[2].str());
  // Newest first, and the list is exact: carol's failed sign-in and the second approval, answered
  // with 409, add no row here.
  EXPECT_EQ(rows, (std::vector<std::string>{"bob: retired machine", "alice: approved re-enrolment",
                                            "bob: signed in", "alice: signed in"}));
  // The approval's entry ties the retired id to the key that took its place.
  EXPECT_TRUE(contains(audit, oldId + "] retired; key " + keyFingerprint(fresh.publicKey())));
  // In turn: not a number, zero, given twice, and 19 digits long, which is refused although it
  // would fit a signed 64-bit integer.
  for (const char* bad : {"?before=x", "?before=0", "?before=1&before=2", "?before=1234567890123456789"}) {
    auto r = client->Get(std::string("/fleet/audit") + bad, httplib::Headers{{"Cookie", alice}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  // A valid position with no entry before it gives an empty list, not an error.
  EXPECT_TRUE(contains(page("/fleet/audit?before=1", alice), "nothing yet"));

  // Sessions live in the database: a restart keeps them.
  ASSERT_EQ(cp->process().stop(), 0);
  // Also replaces the client, as the new server may listen on another port. The cookies are plain
  // strings held by the test, so they can be tried against it.
  startNamed();
  fleet = page("/fleet", alice);
  auto signOut = formFields(fleet, "/fleet/logout");
  ASSERT_TRUE(signOut);
  auto out = postForm(*client, alice, "/fleet/logout", *signOut);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // Sends the old cookie by hand, as a browser that ignored the sign-out would: the session must
  // have ended on the server too.
  auto after = client->Get("/fleet", httplib::Headers{{"Cookie", alice}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401) << "the old cookie still opens the pages";
  // bob's session still works, so the sign-out ended only alice's.
  EXPECT_TRUE(contains(page("/fleet/audit", bob), "<td>alice</td><td>signed out</td>"));
}

// Every change form refuses a post that lacks the form token of the sender's
// own session, and changes nothing.
TEST_F(OperatorPagesTest, EveryChangeFormIsRefusedWithoutItsSessionsFormToken) {
  startNamed();
  TestMachine a, b;
  ASSERT_EQ(enrol(a, "db-1"), 200);
  ASSERT_EQ(enrol(b, "db-1"), 409);
  // Two sessions of the same operator, to show that a form token belongs to one session and not to
  // the person.
  const std::string alice = signIn(*client, "alice-secret"), other = signIn(*client, "alice-secret");
  const std::string fleet = page("/fleet", alice), machine = page("/fleet/machine?id=" + a.id, alice);
  // Every signed-in page has a sign-out form, which makes it a handy place to read the other
  // session's token.
  const std::string otherToken = formFields(page("/fleet", other), "/fleet/logout").value()["csrf"];
  struct Form {
    const char* action;
    std::map<std::string, std::string> fields;
  };
  // Each form is taken as the pages offer it while it can still succeed, with a name waiting and a
  // live machine, so the token is the only reason left for a refusal.
  const Form forms[] = {
      {"/fleet/reenrolment/approve", formFields(fleet, "/fleet/reenrolment/approve").value()},
      {"/fleet/reenrolment/refuse", formFields(fleet, "/fleet/reenrolment/refuse").value()},
      {"/fleet/retire", formFields(machine, "/fleet/retire").value()},
      {"/fleet/logout", formFields(fleet, "/fleet/logout").value()},
  };
  for (const Form& f : forms) {
    // Without this, erasing the field below could change nothing and the attempts would prove
    // little.
    ASSERT_EQ(f.fields.count("csrf"), 1u) << f.action;
    struct Attempt {
      const char* name;
      std::optional<std::string> csrf;
    } attempts[] = {{"no form token", std::nullopt},
                    {"a forged one", std::string(64, '0')},
                    {"another session's", otherToken}};
    for (const Attempt& at : attempts) {
      // A fresh copy for each attempt: only the form token differs from a post that would be
      // accepted.
      auto fields = f.fields;
      fields.erase("csrf");
      if (at.csrf) fields["csrf"] = *at.csrf;
      auto r = postForm(*client, alice, f.action, fields);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403) << f.action << " with " << at.name;
    }
  }
  // Nothing changed: the name still waits, the machine is live, the session open.
  const std::string now = page("/fleet", alice);
  EXPECT_TRUE(contains(now, "Pending re-enrolments"));
  EXPECT_FALSE(contains(now, "Retired machines"));
  const std::string audit = page("/fleet/audit", alice);
  // The status alone would not show a change made before the refusal, so the audit is searched for
  // each of the four actions.
  for (const char* change : {"approved re-enrolment", "refused re-enrolment", "retired machine", "signed out"})
    EXPECT_FALSE(contains(audit, change)) << change;
  // Still waiting: had the approval gone through, this key would now be enrolled with 200.
  EXPECT_EQ(enrol(b, "db-1"), 409);
}

}  // namespace
}  // namespace korvid::e2e

// What an operator's eye meets first, in a real browser: a silent machine and
// the machines with problems at the top of the fleet page, counted in its
// header, a pending re-enrolment above the table, and a machine's timeline.
// Screenshots are kept under the build folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e/browser.h"
#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-operator-1234";

std::string reportWith(const std::string& host, const char* status, const std::string& msg) {
  return json{{"agent", "korvid"},
              {"version", "0.6.0"},
              {"host", host},
              {"os", "windows"},
              {"ts", "2026-12-15T10:00:00Z"},
              {"checks",
               {{{"id", "svc:spooler"}, {"type", "services"}, {"status", status}, {"msg", msg},
                 {"ts", "2026-12-15T10:00:00Z"}},
                {{"id", "cpu"}, {"type", "cpu"}, {"status", "ok"}, {"msg", "CPU : 3 % occupé"},
                 {"ts", "2026-12-15T10:00:00Z"}}}}}
      .dump();
}

bool send(httplib::Client& client, TestMachine& m, const std::string& body) {
  auto r = client.Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body, "application/json");
  return r && r->status < 300;
}

TEST(OperatorBrowserTest, SilenceAndProblemsComeFirstAndAPendingReenrolmentIsInSight) {
  auto chromium = Browser::find();
  ASSERT_TRUE(chromium) << "Chromium is missing: scripts/deps.sh installs the Debian package chromium";
  TempDir dir;
  auto started = ControlPlaneServer::Start(
      dir.path(), {"-insecure-http", "-fleet-key", std::string("ops=") + kFleetKey, "-fleet-open", "-silent-after", "8s"});
  ASSERT_TRUE(started) << started.error().text();
  auto& cp = *started;
  httplib::Client client(cp->baseUrl());

  std::string why;
  TestMachine quiet, db, mail, web, webAgain;
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, quiet, "quiet01", reportWith("quiet01", "ok", "en marche"), why)) << why;
  std::this_thread::sleep_for(8500ms);  // quiet01 falls silent
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, db, "db01", reportWith("db01", "ok", "en marche"), why)) << why;
  ASSERT_TRUE(send(client, db, reportWith("db01", "crit", "service arrêté")));
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, mail, "mail01", reportWith("mail01", "warn", "redémarré"), why)) << why;
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, web, "web01", reportWith("web01", "ok", "en marche"), why)) << why;
  // web01's agent lost its identity: the same name with a new key waits for the operator.
  auto again = client.Post("/api/v1/enroll", httplib::Headers{{"Authorization", std::string("Bearer ") + kFleetKey}},
                           json{{"host", "web01"}, {"public_key", webAgain.publicKey()}}.dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  // Seen while the others are fresh: the shot first, the page read next.
  Browser browser(*chromium, dir.path());
  if (Error e = browser.screenshot(cp->baseUrl() + "/fleet", std::string(KORVID_SCREENSHOT_DIR) + "/operator-fleet.png",
                                   1280, 760))
    ADD_FAILURE() << e.text();
  auto fleet = browser.dumpDom(cp->baseUrl() + "/fleet");
  ASSERT_TRUE(fleet) << fleet.error().text();
  EXPECT_NE(fleet->find("4 machine(s), 1 silencieux, 1 crit, 1 warn."), std::string::npos) << *fleet;
  // Top to bottom: the title, the pending re-enrolment, then the table, silent first, then the worst.
  const size_t title = fleet->find("<h1>korvid fleet</h1>"), pending = fleet->find("id=\"pending\""),
               table = fleet->find("id=\"fleet\"");
  ASSERT_TRUE(title != std::string::npos && pending != std::string::npos && table != std::string::npos) << *fleet;
  EXPECT_LT(title, pending);
  EXPECT_LT(pending, table);
  EXPECT_NE(fleet->substr(pending, table - pending).find("web01"), std::string::npos);
  std::vector<std::string> order;
  const std::string rows = fleet->substr(table);
  std::regex host(R"re(<a href="/fleet/machine\?id=[0-9a-f]+">([^<]*)</a>)re");
  for (auto it = std::sregex_iterator(rows.begin(), rows.end(), host); it != std::sregex_iterator(); ++it)
    order.push_back((*it)[1].str());
  EXPECT_EQ(order, (std::vector<std::string>{"quiet01", "db01", "mail01", "web01"}));

  auto machine = browser.dumpDom(cp->baseUrl() + "/fleet/machine?id=" + db.id);
  ASSERT_TRUE(machine) << machine.error().text();
  EXPECT_NE(machine->find("id=\"timeline\""), std::string::npos);
  EXPECT_NE(machine->find("service arrêté"), std::string::npos);

  const std::string shots = KORVID_SCREENSHOT_DIR;
  if (Error e = browser.screenshot(cp->baseUrl() + "/fleet/machine?id=" + db.id, shots + "/operator-machine.png", 1280,
                                   1100))
    ADD_FAILURE() << e.text();
  EXPECT_EQ(cp->process().stop(), 0);
  if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log();
}

}  // namespace
}  // namespace korvid::e2e

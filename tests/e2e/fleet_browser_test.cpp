// The fleet pages in a real browser: headless Chromium against korvid-cp fed by
// a real korvid -once run and a second, hand-made machine. Screenshots of both
// pages are kept under the build folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "e2e/browser.h"
#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-browser-1234";

// Check ID → the status the page shows for it.
std::map<std::string, std::string> shownStatuses(const std::string& dom) {
  std::map<std::string, std::string> out;
  // Captures the row's status, the badge's class and the check ID. A row laid out differently is
  // passed over in silence, so callers must also test what the map holds.
  std::regex row(R"re(<tr class="check" data-status="(\w+)"><td><span class="badge s-(\w+)">\w+</span></td><td class="mono id">([^<]*)</td>)re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1].str(), (*it)[2].str()) << "badge and row disagree for " << (*it)[3].str();
    // Keyed by ID: two rows with the same ID would leave one entry, and the count compared with
    // the agent's own below would then differ.
    out[(*it)[3].str()] = (*it)[1].str();
  }
  return out;
}

TEST(FleetBrowserTest, ChromiumSeesBothMachinesTheirStatusesAndScriptsAsText) {
  auto chromium = Browser::find();
  ASSERT_TRUE(chromium) << "Chromium is missing: scripts/deps.sh installs the Debian package chromium";
  TempDir dir;
  std::filesystem::create_directories(dir / "answers");
  std::ofstream(dir / "answers/default.json") << R"({"config": {"thresholds": {"uptime": {"warn": 30, "crit": 60}}}})";
  // No admin token is set; -fleet-open is what lets the browser load the pages without signing in.
  auto started = ControlPlaneServer::Start(
      dir.path(), {"-fleet-key", std::string("e2e=") + kFleetKey, "-answers", dir / "answers", "-fleet-open"});
  ASSERT_TRUE(started) << started.error().text();
  auto& cp = *started;

  // The real agent, once, as the run command starts it.
  auto agent = ChildProcess::Start(
      {"/usr/bin/env", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "http_proxy", "-u", "HTTP_PROXY", "-u",
       "all_proxy", "-u", "ALL_PROXY", "ProgramData=" + (dir / "ProgramData"), "KORVID_EXTRA_CA=" + cp->certPath(),
       KORVID_AGENT_PATH, "-key", kFleetKey, "-url", cp->reportUrl(), "-identity", dir / "agent/identity", "-once"},
      dir / "korvid.log");
  ASSERT_TRUE(agent) << agent.error().text();
  // Kept because the line's check count and worst status are compared with the agent's page at the
  // end. The loop below drains the output until readLine gives nothing, and only then is the exit
  // code asked for.
  std::string agentOut;  // the agent prints a line per report sent
  while (auto line = (*agent)->readLine(90s)) agentOut += *line + "\n";
  ASSERT_EQ((*agent)->waitExit(5s), 0) << readFile(dir / "korvid.log");

  httplib::Client client(cp->baseUrl());
  client.set_ca_cert_path(cp->certPath().c_str());
  client.enable_server_certificate_verification(true);
  // enrollAndReport fills in the id, which tells this machine from the agent's in the links below.
  TestMachine hostile;
  std::string why;
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, hostile, kHostileHost, hostileReport().dump(), why)) << why;

  Browser browser(*chromium, dir.path());
  auto fleet = browser.dumpDom(cp->baseUrl() + "/fleet");
  ASSERT_TRUE(fleet) << fleet.error().text();
  // The host is captured as Chromium serialises it, with entities still escaped, which is why the
  // expected name below is written with &lt; and &gt;.
  std::regex link(R"re(<a href="/fleet/machine\?id=([0-9a-f]+)">([^<]*)</a>)re");
  std::map<std::string, std::string> hosts;  // id → host as shown
  for (auto it = std::sregex_iterator(fleet->begin(), fleet->end(), link); it != std::sregex_iterator(); ++it)
    hosts[(*it)[1].str()] = (*it)[2].str();
  // Exactly two, since the agent's machine is then found as the one whose id is not the hostile
  // one's.
  ASSERT_EQ(hosts.size(), 2u) << *fleet;
  EXPECT_EQ(hosts[hostile.id], "web&lt;b&gt;01&lt;/b&gt;");
  std::string agentId;
  for (const auto& [id, host] : hosts)
    if (id != hostile.id) agentId = id;
  ASSERT_FALSE(agentId.empty());

  auto page = browser.dumpDom(cp->baseUrl() + "/fleet/machine?id=" + hostile.id);
  ASSERT_TRUE(page) << page.error().text();
  // Whole maps are compared, so a check that is missing, added or shown with another status fails.
  EXPECT_EQ(shownStatuses(*page), (std::map<std::string, std::string>{
                                      {"svc:spooler", "crit"}, {"disk:C:", "warn"}, {"smart:0", "unknown"}, {"cpu", "ok"}}));
  // As text: escaped in the serialised DOM, no script element, the title untouched.
  EXPECT_NE(page->find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos) << *page;
  // Stricter than looking for the machine's own script: the page may hold no script element at
  // all.
  EXPECT_EQ(page->find("<script"), std::string::npos);
  EXPECT_EQ(page->find("<title>pwned"), std::string::npos);
  EXPECT_NE(page->find("shop.example&lt;img src=x&gt;"), std::string::npos);

  // The agent's page shows the statuses its report carried.
  auto agentPage = browser.dumpDom(cp->baseUrl() + "/fleet/machine?id=" + agentId);
  ASSERT_TRUE(agentPage) << agentPage.error().text();
  const auto shown = shownStatuses(*agentPage);
  EXPECT_FALSE(shown.empty()) << *agentPage;
  EXPECT_TRUE(shown.count("uptime")) << *agentPage;
  const std::string log = readFile(dir / "korvid.log");
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(agentOut, sent, std::regex(R"re((\d+) check\(s\), statut (\w+))re"))) << agentOut;
  // The agent's line carries the number of checks and the worst status, for example "12 check(s),
  // statut warn"; the page must show as many distinct IDs.
  EXPECT_EQ(shown.size(), std::stoul(sent[1].str()));
  std::string worst = "ok";
  // Runs from mild to severe, so the last status found wins: with ok, unknown and warn on the
  // page, worst becomes unknown, then warn, and stays there.
  for (const char* s : {"unknown", "warn", "crit"})
    for (const auto& [id, status] : shown)
      if (status == s) worst = s;
  EXPECT_EQ(worst, sent[2].str()) << "the agent logged its report's worst status as " << sent[2].str();

  const std::string shots = KORVID_SCREENSHOT_DIR;
  // A failed screenshot is recorded without ending the test, so the other pictures are still taken
  // and the server is still stopped.
  if (Error e = browser.screenshot(cp->baseUrl() + "/fleet", shots + "/fleet.png", 1280, 420)) ADD_FAILURE() << e.text();
  if (Error e = browser.screenshot(cp->baseUrl() + "/fleet/machine?id=" + hostile.id, shots + "/machine.png", 1280, 1200))
    ADD_FAILURE() << e.text();
  if (Error e = browser.screenshot(cp->baseUrl() + "/fleet/machine?id=" + agentId, shots + "/machine-phone.png", 390, 900))
    ADD_FAILURE() << e.text();
  EXPECT_EQ(cp->process().stop(), 0);
  if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log() << "\nkorvid log:\n" << log;
}

}  // namespace
}  // namespace korvid::e2e

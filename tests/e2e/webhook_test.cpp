// Alerts by webhook from the real korvid-cp to a receiver served here: a
// machine (the real agent, or a signed test machine) that goes silent, comes
// back or changes status makes one event each; a failing receiver is retried
// and then shown failed; the page's button sends a test event.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/temp_dir.h"
#include "e2e/webhook_receiver.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-webhook-e2e";
constexpr const char* kAdmin = "webhook-e2e-admin";

// Tries cond at least once, even when within is zero, then about every 100 ms. The deadline is
// checked only between tries, so a slow cond can overrun it, and a cond that turns true late still
// counts.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test calls start() first, because page(), report() and enrol() use the client it makes.
// Events then travel from korvid-cp to hooks, which the tests poll with eventually().
class WebhookTest : public ::testing::Test {
 protected:
  // Plain HTTP is the default and needs -insecure-http; the test with the real agent asks for
  // https. The flags in extra come last.
  void start(std::vector<std::string> extra, bool https = false) {
    std::filesystem::create_directories(dir / "answers");
    std::vector<std::string> flags = {"-fleet-key", std::string("e2e=") + kFleetKey, "-admin-token", kAdmin,
                                      "-answers", dir / "answers"};
    if (!https) flags.push_back("-insecure-http");
    flags.insert(flags.end(), extra.begin(), extra.end());
    auto s = ControlPlaneServer::Start(dir.path(), flags);
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
    client = std::make_unique<httplib::Client>(cp->baseUrl());
    if (https) {
      // The server's own certificate file serves as the CA, so verification can stay on.
      client->set_ca_cert_path(cp->certPath().c_str());
      client->enable_server_certificate_verification(true);
    }
  }

  // The agent is stopped before korvid-cp, so it does not lose its server while still reporting.
  // Only korvid-cp's exit code is checked. Its log is printed after the stop, so it covers the
  // shutdown and also appears when a bad exit code is the only failure.
  void TearDown() override {
    if (agent) {
      kill(agent->pid(), SIGINT);
      agent->waitExit(10s);
      if (HasFailure()) std::cerr << "korvid:\n" << readFile(dir / "korvid.log");
    }
    if (!cp) return;
    EXPECT_EQ(cp->process().stop(), 0);
    if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log();
  }

  std::string page(const std::string& path) {
    auto r = client->Get(path, httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
    // A redirect counts as a failure too. ADD_FAILURE marks the test failed for good, so one bad
    // answer inside an eventually() poll fails it even if a later try succeeds.
    if (!r || r->status != 200) {
      ADD_FAILURE() << path << ": " << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      return "";
    }
    return r->body;
  }

  // A report whose worst check is svc:spooler at status.
  static std::string reportBody(const std::string& status) {
    // The cpu check stays ok, so status alone decides the worst check. The message carries angle
    // brackets and accents to show that they reach the webhook bodies unchanged.
    return json{{"agent", "korvid"}, {"version", "0.6.0"}, {"host", "web01"}, {"ts", "2026-12-15T10:00:00Z"},
                {"checks", {{{"id", "cpu"}, {"type", "cpu"}, {"status", "ok"}, {"ts", "2026-12-15T10:00:00Z"}},
                            {{"id", "svc:spooler"}, {"type", "service"}, {"status", status},
                             {"msg", "service <arrêté>"}, {"ts", "2026-12-15T10:00:00Z"}}}}}
        .dump();
  }

  void report(TestMachine& m, const std::string& status) {
    // The signature is made over this very string, so the same bytes must be signed and posted.
    const std::string body = reportBody(status);
    auto r = client->Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body,
                          "application/json");
    ASSERT_TRUE(r && r->status < 300) << (r ? r->body : httplib::to_string(r.error()));
  }

  // The first report matters to the event counts: the tests below expect none from "ok", but event
  // 1 from "warn".
  void enrol(TestMachine& m, const std::string& status) {
    std::string why;
    ASSERT_TRUE(enrollAndReport(*client, kFleetKey, m, "web01", reportBody(status), why)) << why;
  }

  // Members are destroyed in reverse order, so the folder outlasts the processes that write in it.
  TempDir dir;
  // Listens from construction on, so its port is known and url() can go into the flags before
  // start() runs.
  WebhookReceiver hooks;
  std::unique_ptr<ControlPlaneServer> cp;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<ChildProcess> agent;
};

TEST_F(WebhookTest, AgentThatStopsReportingGoesSilentOnceAndComesBackOnce) {
  start({"-webhook", hooks.url("hook"), "-silent-after", "4s"}, true);
  // The proxy variables are removed so that the agent connects straight to 127.0.0.1. env replaces
  // itself with the agent, so the child's pid is the agent's own and TearDown's SIGINT reaches it.
  // Both runs name the same identity path, which makes them one machine.
  auto agentArgs = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "http_proxy",
                                     "-u", "HTTP_PROXY", "-u", "all_proxy", "-u", "ALL_PROXY",
                                     "ProgramData=" + (dir / "ProgramData"), "KORVID_EXTRA_CA=" + cp->certPath(),
                                     KORVID_AGENT_PATH, "-key", kFleetKey, "-url", cp->reportUrl(), "-identity",
                                     dir / "agent/identity"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  {
    auto once = ChildProcess::Start(agentArgs({"-once"}), dir / "korvid-once.log");
    ASSERT_TRUE(once) << once.error().text();
    // A run that outlasts 60 seconds has no exit code; -1 makes it fail the comparison with 0.
    ASSERT_EQ((*once)->waitExit(60s).value_or(-1), 0) << readFile(dir / "korvid-once.log");
  }
  ASSERT_TRUE(eventually([&] { return hooks.events("/hook", "silent").size() == 1; }, 20s))
      << "no silent event; page:\n" << page("/fleet");
  // A copy, not a reference: events() returns a temporary vector that is gone after this line.
  const json silent = hooks.events("/hook", "silent")[0];
  EXPECT_EQ(silent["new_status"], "silencieux");
  EXPECT_FALSE(silent.value("machine", "").empty());
  // Without -public-url the link starts with the server's own base URL.
  EXPECT_TRUE(contains(silent.value("link", ""), cp->baseUrl() + "/fleet/machine?id=" + silent.value("machine", "")))
      << silent.dump();
  const std::string fleet = page("/fleet");
  EXPECT_TRUE(contains(fleet, "1 machine(s), 1 silencieux")) << fleet;
  EXPECT_TRUE(contains(fleet, "<span class=\"badge s-silent\">silencieux</span>")) << fleet;
  EXPECT_TRUE(contains(page("/fleet?status=silencieux"), silent.value("machine", "")));
  EXPECT_FALSE(contains(page("/fleet?status=ok"), silent.value("machine", "")));

  // The same machine (its identity kept) starts again and reports every second.
  auto run = ChildProcess::Start(agentArgs({"-interval", "1s"}), dir / "korvid.log");
  ASSERT_TRUE(run) << run.error().text();
  // Handed to the fixture so that TearDown stops it even when a later assertion ends the test
  // early.
  agent = std::move(*run);
  ASSERT_TRUE(eventually([&] { return hooks.events("/hook", "back").size() == 1; }, 60s)) << "no back event";
  const json back = hooks.events("/hook", "back")[0];
  EXPECT_EQ(back["machine"], silent["machine"]);
  EXPECT_EQ(back["old_status"], "silencieux");
  // Leaves time for a wrong second event to arrive. Reports every second stay well within the 4 s
  // silence limit, so the machine should not go silent again.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(hooks.events("/hook", "silent").size(), 1u);
  EXPECT_EQ(hooks.events("/hook", "back").size(), 1u);
  EXPECT_TRUE(contains(page("/fleet"), "1 machine(s), 0 silencieux"));
}

TEST_F(WebhookTest, StatusChangeMakesOneEventInEitherBody) {
  // The public URL ends in a slash, yet the links expected below have just one before "fleet".
  start({"-webhook", hooks.url("json"), "-webhook-text", hooks.url("text"), "-public-url", "https://cp.example.test/"});
  TestMachine m;
  enrol(m, "ok");
  // ok to crit is a change and makes the event; the second crit changes nothing and must add none.
  report(m, "crit");
  report(m, "crit");
  ASSERT_TRUE(eventually([&] { return hooks.hits("/json").size() == 1 && hooks.hits("/text").size() == 1; }, 10s));
  std::this_thread::sleep_for(1500ms);  // nothing else comes
  auto events = hooks.hits("/json");
  ASSERT_EQ(events.size(), 1u);
  const json e = events[0].body;
  // Compares the whole object, so an extra or missing field fails too. The outer parentheses keep
  // the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(e, (json{{"event", "status"}, {"id", m.id + ":1"}, {"machine", m.id}, {"host", "web01"},
                     {"check", "svc:spooler"}, {"old_status", "ok"}, {"new_status", "crit"},
                     {"message", "service <arrêté>"}, {"link", "https://cp.example.test/fleet/machine?id=" + m.id}}));
  EXPECT_EQ(events[0].eventId, m.id + ":1");
  auto text = hooks.hits("/text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].body, (json{{"text", "korvid: web01 passe de ok à crit — svc:spooler : service <arrêté> "
                                         "https://cp.example.test/fleet/machine?id=" + m.id}}));
}

TEST_F(WebhookTest, FailingReceiverIsRetriedThenShownFailedOnThePage) {
  // A script's last status stays, so /down answers 500 every time, while /flaky answers 503, 500
  // and then 200.
  hooks.script("/down", {500});
  hooks.script("/flaky", {503, 500, 200});
  const std::string secretUrl = "http://user:hunter2@" + hooks.url("down").substr(7) + "?token=s3cr3t";
  start({"-webhook", secretUrl, "-webhook", hooks.url("flaky"), "-webhook-retry", "200ms", "-webhook-give-up",
         "2s"});
  TestMachine m;
  enrol(m, "warn");
  // One event is counted once per webhook: delivered to /flaky, failed for /down.
  ASSERT_TRUE(eventually([&] { return contains(page("/fleet/webhooks"), "1 delivered, 0 pending, 1 failed"); }, 15s))
      << page("/fleet/webhooks");
  // Each try of one event carries its id; the flaky one was taken at its third.
  auto down = hooks.hits("/down"), flaky = hooks.hits("/flaky");
  // The number of tries before giving up depends on timing, so only a minimum is checked; /flaky
  // gets exactly three because success ends the retries.
  EXPECT_GE(down.size(), 3u);
  for (const auto& h : down) EXPECT_EQ(h.eventId, m.id + ":1");
  ASSERT_EQ(flaky.size(), 3u);
  EXPECT_EQ(flaky.back().answered, 200);
  const std::string p = page("/fleet/webhooks");
  EXPECT_TRUE(contains(p, "<span class=\"badge s-crit\">failed</span>")) << p;
  EXPECT_TRUE(contains(p, "HTTP 500")) << p;
  EXPECT_TRUE(contains(p, "<span class=\"badge s-ok\">delivered</span>")) << p;
  // The page must show neither the password nor the query's token, but still enough of the URL to
  // recognise the host.
  EXPECT_FALSE(contains(p, "hunter2")) << p;
  EXPECT_FALSE(contains(p, "s3cr3t")) << p;
  EXPECT_TRUE(contains(p, "http://…@127.0.0.1:")) << p;
}

TEST_F(WebhookTest, PageButtonSendsATestEvent) {
  start({"-webhook-text", hooks.url("chat")});
  const std::string p = page("/fleet/webhooks");
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = p.find(marker);
  ASSERT_NE(at, std::string::npos) << p;
  // The value runs from the end of the marker to the next quote. The marker has 19 characters, so
  // with at = 100 and the closing quote at 139, the token is the 20 characters from 119.
  const std::string token = p.substr(at + marker.size(), p.find('"', at + marker.size()) - at - marker.size());
  const httplib::Headers admin{{"Authorization", std::string("Bearer ") + kAdmin}};
  // Sent with valid admin credentials, so the 403 comes from the wrong token alone. It goes first,
  // so the single hit and "1 delivered" below also show that it sent nothing.
  auto forged = client->Post("/fleet/webhooks/test", admin, "csrf=" + std::string(64, '0'),
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  auto r = client->Post("/fleet/webhooks/test", admin, "csrf=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  // The client does not follow redirects by default, so the 303 itself is seen.
  EXPECT_EQ(r->status, 303);
  ASSERT_TRUE(eventually([&] { return hooks.hits("/chat").size() == 1; }, 10s));
  EXPECT_TRUE(contains(hooks.hits("/chat")[0].body.value("text", ""), "korvid: événement de test"))
      << hooks.hits("/chat")[0].body.dump();
  // The receiver records a hit before its answer goes out, so the page may show the event as
  // delivered only a little later.
  ASSERT_TRUE(eventually([&] { return contains(page("/fleet/webhooks"), "1 delivered, 0 pending, 0 failed"); }, 5s));
}

}  // namespace
}  // namespace korvid::e2e

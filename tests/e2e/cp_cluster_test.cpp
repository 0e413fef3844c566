// Two korvid-cp nodes on one PostgreSQL database behind haproxy, as a fleet
// runs them: the real agent and signed test machines report through haproxy
// (which names each client to the nodes in a PROXY header), one node is
// killed (SIGKILL) while they do, and what the database, the webhook receiver
// and the pages of both nodes show afterwards is checked.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/haproxy.h"
#include "e2e/krv1_signer.h"
#include "e2e/pg_database.h"
#include "e2e/temp_dir.h"
#include "e2e/webhook_receiver.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-cluster-e2e";
constexpr const char* kAdmin = "cluster-e2e-admin";
constexpr int kSimulated = 6;
constexpr auto kSimulatedInterval = 200ms;
// Reports in a row at one status before a simulated machine turns to the other.
constexpr int kRun = 3;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (!cond()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::unique_ptr<httplib::Client> tlsClient(int port, const std::string& caCert) {
  auto c = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(port));
  c->set_ca_cert_path(caCert.c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(2s);
  c->set_read_timeout(10s);
  return c;
}

// A signed test machine reporting through haproxy at its own cadence; each
// report carries "seq=<machine>/<n>" in a check's message so that the
// database can be searched for it.
struct SimulatedMachine {
  struct Sent {
    std::string marker;
    bool answered200;
    Clock::time_point began, ended;
  };

  TestMachine key;
  int index = 0;
  std::string host() const { return "sim-" + std::to_string(index); }
  std::string marker(int n) const { return "seq=" + std::to_string(index) + "/" + std::to_string(n); }

  std::string body(int n) const {
    const char* status = (n / kRun) % 2 ? "crit" : "ok";
    return json{{"agent", "korvid"}, {"version", "0.6.0"}, {"host", host()}, {"os", "windows"},
                {"ts", "2026-12-15T10:00:00Z"},
                {"checks", {{{"id", "svc:spooler"}, {"type", "service"}, {"status", status}, {"msg", marker(n)},
                             {"ts", "2026-12-15T10:00:00Z"}}}}}
        .dump();
  }

  // Reports until stop is set; what was sent is read once the thread ended.
  void run(int haproxyPort, const std::string& caCert, const std::atomic<bool>& stop) {
    auto client = tlsClient(haproxyPort, caCert);
    client->set_keep_alive(true);
    const auto start = Clock::now();
    for (int n = 1; !stop; ++n) {
      const std::string text = body(n);
      Sent s{marker(n), false, Clock::now(), {}};
      auto r = client->Post("/api/v1/report", httplib::Headers{{"Authorization", key.sign(text)}}, text,
                            "application/json");
      s.answered200 = r && r->status == 200;
      s.ended = Clock::now();
      sent.push_back(s);
      std::this_thread::sleep_until(start + n * kSimulatedInterval);
    }
  }

  std::vector<Sent> sent;
};

class ControlPlaneClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = PgDatabase::Create(KORVID_TEST_PG_DIR, dir.path());
    ASSERT_TRUE(created) << created.error().text();
    db = std::move(*created);
    std::filesystem::create_directories(dir / "answers");
  }

  void TearDown() override {
    if (agent) {
      kill(agent->pid(), SIGINT);
      agent->waitExit(10s);
    }
    if (HasFailure()) {
      std::cerr << "korvid:\n" << readFile(dir / "korvid.log");
      for (const auto& [name, node] : nodes) std::cerr << name << " log:\n" << node->log();
      if (proxy) std::cerr << "haproxy log:\n" << proxy->log();
    }
  }

  // A node on the test's database, in its own folder; every node serves the
  // first node's certificate, as the nodes behind one haproxy must.
  ControlPlaneServer* startNode(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    std::vector<std::string> flags = {"-db", db->conninfo(), "-fleet-key", std::string("e2e=") + kFleetKey,
                                      "-admin-token", kAdmin, "-answers", dir / "answers",
                                      "-webhook", hooks.url("hook"), "-webhook-retry", "300ms",
                                      "-balancer", kHaproxySource};
    if (!nodes.empty())
      flags.insert(flags.end(), {"-cert", certPath(), "-keyfile", dir / "node1/cp-data/key.pem"});
    auto s = ControlPlaneServer::Start(dir / name, flags);
    if (!s) {
      ADD_FAILURE() << name << ": " << s.error().text();
      return nullptr;
    }
    return (nodes[name] = std::move(*s)).get();
  }
  std::string certPath() const { return dir / "node1/cp-data/cert.pem"; }

  // The fleet page as the node at port shows it.
  std::string fleetPage(int port) {
    const httplib::Headers admin{{"Authorization", std::string("Bearer ") + kAdmin}};
    auto r = tlsClient(port, certPath())->Get("/fleet", admin);
    if (!r || r->status != 200) {
      ADD_FAILURE() << "/fleet on " << port << ": " << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      return "";
    }
    return r->body;
  }

  // Every machine enrolled, each listed, whichever node the page comes from.
  void expectWholeFleet(const std::string& page, const std::vector<SimulatedMachine>& sims) {
    EXPECT_TRUE(contains(page, std::to_string(kSimulated + 1) + " machine(s)")) << page;
    for (const auto& s : sims) EXPECT_TRUE(contains(page, s.host())) << s.host() << "\n" << page;
  }

  // The reports of the real agent (the one machine not simulated) in the database.
  int64_t agentReports() {
    auto rows = db->query(
        "SELECT count(*) FROM reports r JOIN machines m ON m.id = r.machine WHERE m.host NOT LIKE 'sim-%'");
    return rows && rows->size() == 1 ? std::stoll(rows->front()) : -1;
  }

  void startAgent(int haproxyPort) {
    auto run = ChildProcess::Start(
        {"/usr/bin/env", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "http_proxy", "-u", "HTTP_PROXY", "-u",
         "all_proxy", "-u", "ALL_PROXY", "ProgramData=" + (dir / "ProgramData"), "KORVID_EXTRA_CA=" + certPath(),
         KORVID_AGENT_PATH, "-key", kFleetKey, "-url",
         "https://127.0.0.1:" + std::to_string(haproxyPort) + "/api/v1/report", "-identity", dir / "agent/identity",
         "-interval", "1s"},
        dir / "korvid.log");
    ASSERT_TRUE(run) << run.error().text();
    agent = std::move(*run);
  }

  TempDir dir;
  std::unique_ptr<PgDatabase> db;
  WebhookReceiver hooks;
  std::map<std::string, std::unique_ptr<ControlPlaneServer>> nodes;
  std::unique_ptr<Haproxy> proxy;
  std::unique_ptr<ChildProcess> agent;
};

TEST_F(ControlPlaneClusterTest, NodeKilledUnderLoadLosesNoReportAndRepeatsNoAlert) {
  ControlPlaneServer* node1 = startNode("node1");
  ASSERT_TRUE(node1);
  ControlPlaneServer* node2 = startNode("node2");
  ASSERT_TRUE(node2);
  auto started = Haproxy::Start(dir.path(), {node1->port(), node2->port()}, certPath());
  ASSERT_TRUE(started) << started.error().text();
  proxy = std::move(*started);

  std::vector<SimulatedMachine> sims(kSimulated);
  {
    auto client = tlsClient(proxy->port(), certPath());
    for (int i = 0; i < kSimulated; ++i) {
      sims[i].index = i;
      std::string why;
      ASSERT_TRUE(enrollAndReport(*client, kFleetKey, sims[i].key, sims[i].host(), sims[i].body(0), why)) << why;
      sims[i].sent.push_back({sims[i].marker(0), true, Clock::now(), Clock::now()});
      // An answer of its own (200 with a body, as a fleet has it); the real
      // agent gets none (204), so that it keeps its own short cadence.
      std::ofstream(dir / ("answers/" + sims[i].key.id + ".json")) << R"({"next_report": 60})";
    }
  }
  startAgent(proxy->port());

  std::atomic<bool> stop = false;
  std::vector<std::thread> load;
  for (auto& s : sims) load.emplace_back([&] { s.run(proxy->port(), certPath(), stop); });
  struct JoinAtExit {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~JoinAtExit() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joinAtExit{stop, load};

  // The real agent's cadence, seen from the database: the time between two of its reports.
  int64_t seen = 0;
  std::vector<Clock::time_point> arrivals;
  auto agentReported = [&] {
    const int64_t now = agentReports();
    if (now > seen) arrivals.push_back(Clock::now()), seen = now;
    return arrivals.size() >= 3;
  };
  ASSERT_TRUE(eventually(agentReported, 40s)) << "the agent did not report three times; korvid:\n"
                                              << readFile(dir / "korvid.log");
  const auto agentInterval = arrivals[2] - arrivals[1];

  // Both nodes show the whole fleet, whichever one took each report.
  expectWholeFleet(fleetPage(node1->port()), sims);
  expectWholeFleet(fleetPage(node2->port()), sims);

  ASSERT_EQ(kill(node1->process().pid(), SIGKILL), 0);
  const auto killedAt = Clock::now();
  node1->process().waitExit(5s);

  // The real agent goes on through the other node within one of its intervals.
  const int64_t beforeKill = seen;
  ASSERT_TRUE(eventually([&] { return agentReports() > beforeKill; }, 30s)) << "no report after the kill";
  const auto agentGap = Clock::now() - killedAt;
  using std::chrono::milliseconds;
  EXPECT_LE(agentGap, agentInterval + 2s)
      << "cadence " << std::chrono::duration_cast<milliseconds>(agentInterval).count() << " ms, next report after "
      << std::chrono::duration_cast<milliseconds>(agentGap).count() << " ms";
  std::this_thread::sleep_until(std::max(Clock::now(), killedAt + 2s));
  stop = true;
  for (auto& t : load) t.join();

  // Each simulated machine lost at most the report in flight at the kill, and
  // its first report begun a little after the kill was taken.
  for (const auto& s : sims) {
    size_t failed = 0;
    std::optional<Clock::time_point> firstAfter;
    for (const auto& sent : s.sent) {
      if (!sent.answered200) ++failed;
      if (sent.answered200 && sent.began > killedAt && !firstAfter) firstAfter = sent.ended;
    }
    EXPECT_LE(failed, 1u) << s.host();
    ASSERT_TRUE(firstAfter) << s.host() << " got no answer after the kill";
    EXPECT_LE(*firstAfter - killedAt, kSimulatedInterval + 2s) << s.host();
  }

  // Every report answered 200 is in the database once; none is there twice.
  auto markers = db->query("SELECT substring(convert_from(body, 'UTF8') from 'seq=[0-9]+/[0-9]+') FROM reports"
                           " WHERE convert_from(body, 'UTF8') LIKE '%seq=%'");
  ASSERT_TRUE(markers) << markers.error().text();
  std::map<std::string, int> stored;
  for (const auto& m : *markers) ++stored[m];
  size_t answered = 0;
  for (const auto& s : sims)
    for (const auto& sent : s.sent)
      if (sent.answered200) {
        ++answered;
        EXPECT_EQ(stored[sent.marker], 1) << sent.marker;
      }
  for (const auto& [marker, count] : stored) EXPECT_LE(count, 1) << marker;
  EXPECT_GT(answered, static_cast<size_t>(kSimulated * 10)) << "too little load to show anything";

  // Every alert the database holds reaches the receiver once: one event per
  // change, numbered without a gap or a repeat, whichever node saw the change.
  std::set<std::string> made;
  ASSERT_TRUE(eventually([&] {
    auto rows = db->query("SELECT DISTINCT event_id FROM webhook_deliveries");
    if (!rows) return false;
    made = std::set<std::string>(rows->begin(), rows->end());
    std::set<std::string> received;
    for (const auto& h : hooks.hits("/hook")) received.insert(h.eventId);
    return !made.empty() && received == made;
  }, 20s)) << "deliveries still missing";
  std::this_thread::sleep_for(1s);  // a late repeat would come now
  std::map<std::string, int> received;
  for (const auto& h : hooks.hits("/hook")) ++received[h.eventId];
  for (const auto& [id, count] : received) EXPECT_EQ(count, 1) << "event " << id << " sent " << count << " times";
  for (const auto& s : sims) {
    std::vector<int> numbers;
    for (const auto& id : made)
      if (id.rfind(s.key.id + ":", 0) == 0) numbers.push_back(std::stoi(id.substr(s.key.id.size() + 1)));
    std::sort(numbers.begin(), numbers.end());
    ASSERT_GE(numbers.size(), 2u) << s.host() << " changed status without alerts";
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1) << s.host();
  }

  // haproxy took the dead node out by its health check; the other node, and
  // the killed one started again, show everything, the reports taken while it
  // was down included.
  EXPECT_TRUE(eventually([&] { return contains(proxy->log(), "node1 is DOWN"); }, 5s)) << proxy->log();
  // haproxy named each client: the node logs the agents' address, not haproxy's.
  EXPECT_TRUE(contains(node2->log(), "path=/api/v1/report status=200")) << node2->log();
  EXPECT_TRUE(contains(node2->log(), "remote=127.0.0.1 ")) << node2->log();
  EXPECT_FALSE(contains(node2->log(), std::string("remote=") + kHaproxySource)) << node2->log();
  expectWholeFleet(fleetPage(node2->port()), sims);
  ControlPlaneServer* again = startNode("node1-again");
  ASSERT_TRUE(again);
  expectWholeFleet(fleetPage(again->port()), sims);
}

}  // namespace
}  // namespace korvid::e2e

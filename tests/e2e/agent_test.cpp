// The real korvid binary against the real korvid-cp over HTTPS: enrolment,
// signed reports, the control plane's answers, the kept configuration, the
// early report on a status change, and how the process ends. What the agent sent
// is read back from korvid-cp's inspection endpoints, not from the agent.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/instant.h"
#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/page_forms.h"
#include "e2e/temp_dir.h"
#include "link/identity.h"
#include "link/push.h"
#include "platform/http/http.h"
#include "platform/system/machine.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-agent-e2e";
constexpr const char* kAdmin = "agent-e2e-admin";

// Polls until the condition holds or the deadline passes; true when it held.
// With a process given, gives up as soon as that process has ended.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within,
                ChildProcess* alive = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (alive && alive->waitExit(0ms)) return cond();
    std::this_thread::sleep_for(100ms);
  }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One run of korvid with its own standard error file; killed on every way out
// by ChildProcess.
struct AgentRun {
  std::unique_ptr<ChildProcess> proc;
  std::string stderrPath;
  std::vector<std::string> out;  // standard output lines read so far

  std::string err() const { return readFile(stderrPath); }

  // Reads standard output to its end and waits for the exit code; -1 when the
  // process is still there at the deadline.
  int finish(std::chrono::milliseconds within = 30s) {
    if (!proc) return -1;
    auto deadline = std::chrono::steady_clock::now() + within;
    while (auto line = proc->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
      out.push_back(*line);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return proc->waitExit(std::max(left, 0ms)).value_or(-1);
  }

  // What Ctrl+C in the console sends.
  bool interrupt() { return proc && kill(proc->pid(), SIGINT) == 0; }
  ChildProcess* alive() { return proc.get(); }
};

class AgentTest : public ::testing::Test {
 protected:
  void startControlPlane(std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(answersDir());
    std::vector<std::string> flags = {"-fleet-key",   std::string("e2e=") + kFleetKey, "-admin-token", kAdmin,
                                      "-answers",     answersDir()};
    flags.insert(flags.end(), extra.begin(), extra.end());
    auto s = ControlPlaneServer::Start(dir.path(), flags);
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
    client = std::make_unique<httplib::SSLClient>("127.0.0.1", cp->port());
    client->set_ca_cert_path(cp->certPath().c_str());
    client->enable_server_certificate_verification(true);
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& run : runs) std::cerr << "korvid (" << run->stderrPath << "):\n" << run->err();
      if (cp) std::cerr << "korvid-cp log:\n" << cp->log();
    }
    runs.clear();  // the agents go before their control plane
    if (cp) {
      EXPECT_EQ(cp->process().stop(), 0);
    }
  }

  std::string answersDir() const { return dir / "answers"; }
  std::string identityPath() const { return dir / "agent/identity"; }
  std::string statePath() const { return dir / "agent/korvid.json"; }

  // Written aside and renamed: korvid-cp reads the file at each report.
  void writeAnswer(const std::string& text) {
    std::string path = answersDir() + "/default.json";
    std::ofstream(path + ".tmp") << text;
    std::filesystem::rename(path + ".tmp", path);
  }

  // korvid with the test's control plane, identity folder and ProgramData; the
  // environment trusts korvid-cp's certificate and names no proxy.
  AgentRun& startAgent(std::vector<std::string> args, const std::string& url = "",
                       std::vector<std::string> env = {}) {
    auto run = std::make_unique<AgentRun>();
    run->stderrPath = dir / ("korvid-" + std::to_string(runs.size() + 1) + ".log");
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "http_proxy", "-u", "HTTP_PROXY",
                                     "-u", "all_proxy", "-u", "ALL_PROXY",
                                     "ProgramData=" + (dir / "ProgramData"),
                                     "KORVID_EXTRA_CA=" + (cp ? cp->certPath() : std::string())};
    argv.insert(argv.end(), env.begin(), env.end());
    for (std::string a : {std::string(KORVID_AGENT_PATH),
                          std::string("-key"), std::string(kFleetKey),
                          std::string("-url"), url.empty() ? cp->reportUrl() : url,
                          std::string("-identity"), identityPath()})
      argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::Start(argv, run->stderrPath);
    if (!child) ADD_FAILURE() << "korvid did not start: " << child.error().text();
    else run->proc = std::move(*child);
    runs.push_back(std::move(run));
    return *runs.back();
  }

  json inspect(const std::string& pathAndQuery) {
    auto r = client->Get(pathAndQuery, httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
    if (!r || r->status != 200) {
      ADD_FAILURE() << pathAndQuery << " failed: " << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      return json::object();
    }
    return json::parse(r->body);
  }

  json machines() { return inspect("/api/v1/machines").value("machines", json::array()); }
  json reportsOf(const std::string& machine) {
    return inspect("/api/v1/reports?machine=" + machine).value("reports", json::array());
  }

  // The reports a machine sent, once there are at least n of them.
  json waitReports(const std::string& machine, size_t n, std::chrono::milliseconds within, ChildProcess* alive) {
    json reports;
    eventually([&] { return (reports = reportsOf(machine)).size() >= n; }, within, alive);
    return reports;
  }

  // The one enrolled machine's identifier ("" and a failure otherwise).
  std::string onlyMachine() {
    json m = machines();
    if (m.size() != 1) {
      ADD_FAILURE() << "want one enrolled machine, have " << m.dump();
      return "";
    }
    return m[0].at("machine_id").get<std::string>();
  }

  // The configuration version korvid-cp gives the current answer file, asked
  // the way an agent without identity asks: a report under the fleet key.
  std::string pushedVersion() {
    auto r = client->Post("/api/v1/report", httplib::Headers{{"Authorization", std::string("Bearer ") + kFleetKey}},
                          R"({"agent":"probe"})", "application/json");
    if (!r || r->status != 200) {
      ADD_FAILURE() << "fleet-key report failed";
      return "";
    }
    return json::parse(r->body).at("config").at("version").get<std::string>();
  }

  json stateFile() {
    auto parsed = json::parse(readFile(statePath()), nullptr, false);
    if (!parsed.is_object()) {
      ADD_FAILURE() << "state file unreadable:\n" << readFile(statePath());
      return json::object();
    }
    return parsed;
  }

  TempDir dir;
  std::unique_ptr<ControlPlaneServer> cp;
  std::unique_ptr<httplib::SSLClient> client;
  std::vector<std::unique_ptr<AgentRun>> runs;
};

json bodyOf(const json& report) { return json::parse(report.at("body").get<std::string>()); }

// Check identifier → the check, from a report body.
std::map<std::string, json> checksOf(const json& body) {
  std::map<std::string, json> out;
  for (const auto& c : body.at("checks")) out[c.at("id").get<std::string>()] = c;
  return out;
}

Instant timeOf(const json& v) {
  auto t = Instant::parseRFC3339(v.get<std::string>());
  if (!t) ADD_FAILURE() << "not an RFC 3339 time: " << v.dump();
  return t.value_or(Instant());
}

TEST_F(AgentTest, InventoryGoesWithTheFirstReportAndAgainWhenItChanges) {
  startControlPlane();
  // A copy of a Debian-style tree as the scan root, so the test can change it.
  std::string root = dir / "apache2";
  std::filesystem::copy(KORVID_FIXTURES "/apache/debian", root, std::filesystem::copy_options::recursive);
  // No answer file: the agent's own 1 s cadence, so every 5 s tick reports.
  AgentRun& run = startAgent({"-interval", "1s"}, "", {"KORVID_APACHE_ROOT=" + root});
  std::string machine;
  ASSERT_TRUE(eventually([&] { return machines().size() == 1; }, 20s, run.alive()));
  machine = onlyMachine();
  json reports = waitReports(machine, 2, 30s, run.alive());
  ASSERT_GE(reports.size(), 2u);
  json first = bodyOf(reports[0]);
  ASSERT_TRUE(first.contains("inventory")) << first.dump();
  EXPECT_EQ(first["inventory"]["source"], "apache");
  EXPECT_FALSE(bodyOf(reports[1]).contains("inventory"));

  std::ofstream(root + "/sites-enabled/example.com.conf", std::ios::app)
      << "<VirtualHost *:80>\n  ServerName added.example.org\n  ServerAlias alias.example.org\n</VirtualHost>\n";
  size_t seen = reports.size();
  json later;
  ASSERT_TRUE(eventually([&] {
    json all = reportsOf(machine);
    for (size_t i = seen; i < all.size(); ++i)
      if (bodyOf(all[i]).contains("inventory")) return (later = bodyOf(all[i])), true;
    return false;
  }, 30s, run.alive()));
  EXPECT_NE(later["inventory"]["version"], first["inventory"]["version"]);
}

// A tree that once stopped every report: two links to their own folder, a
// link to an ancestor, and a FIFO that nobody writes to, all matched by
// Includes. The agent still reports, with the tree's sites, and still stops at
// once on an interrupt.
TEST_F(AgentTest, HostileInventoryTreeNeitherStopsReportsNorTheAgent) {
  startControlPlane();
  const std::filesystem::path root = dir / "apache2";
  std::filesystem::create_directories(root / "conf.d");
  std::ofstream(root / "apache2.conf") << "IncludeOptional conf.d\nInclude conf.d/*/*.conf\nInclude wait.conf\n";
  std::ofstream(root / "conf.d/site.conf") << "<VirtualHost *:80>\n  ServerName loop.example\n</VirtualHost>\n";
  std::filesystem::create_directory_symlink(".", root / "conf.d/l1");
  std::filesystem::create_directory_symlink(".", root / "conf.d/l2");
  std::filesystem::create_directory_symlink("..", root / "conf.d/up");
  ASSERT_EQ(::mkfifo((root / "wait.conf").c_str(), 0600), 0);

  AgentRun& run = startAgent({"-interval", "1s"}, "", {"KORVID_APACHE_ROOT=" + root.string()});
  ASSERT_TRUE(eventually([&] { return machines().size() == 1; }, 20s, run.alive()));
  json reports = waitReports(onlyMachine(), 2, 30s, run.alive());
  ASSERT_GE(reports.size(), 2u);
  json first = bodyOf(reports[0]);
  ASSERT_TRUE(first.contains("inventory")) << first.dump();
  ASSERT_EQ(first["inventory"]["sites"].size(), 1u) << first.dump();
  EXPECT_EQ(first["inventory"]["sites"][0]["name"], "loop.example");
  // The FIFO, reached by two paths, is one problem.
  ASSERT_EQ(first["inventory"]["errors"].size(), 1u) << first.dump();
  EXPECT_TRUE(first["inventory"]["errors"][0].get<std::string>().ends_with("/wait.conf : pas un fichier ordinaire"))
      << first.dump();

  ASSERT_TRUE(run.interrupt());
  EXPECT_EQ(run.finish(1s), 0) << run.err();
}

const std::regex kOnceLine(R"(^rapport envoyé : (\d+) check\(s\), statut (ok|unknown|warn|crit)$)");

TEST_F(AgentTest, FirstStartEnrolsAndSignsTheNextStartKeepsTheIdentity) {
  startControlPlane();

  AgentRun& first = startAgent({"-once"});
  ASSERT_EQ(first.finish(), 0);
  ASSERT_EQ(first.out.size(), 1u);
  std::smatch line;
  ASSERT_TRUE(std::regex_match(first.out[0], line, kOnceLine)) << first.out[0];
  EXPECT_TRUE(contains(first.err(), "machine enrôlée")) << first.err();
  // The development trust is never silent: one warning at start names the file.
  const std::string err = first.err();
  const std::string warning = "autorité de certification supplémentaire acceptée";
  ASSERT_TRUE(contains(err, warning)) << err;
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
  EXPECT_TRUE(contains(err.substr(err.find(warning)), cp->certPath())) << err;

  std::string machine = onlyMachine();
  ASSERT_FALSE(machine.empty());
  json stored = stateFile();
  ASSERT_TRUE(stored.contains("identity")) << stored.dump();
  EXPECT_EQ(stored["identity"].value("machine_id", ""), machine);

  // korvid-cp stored the report only after verifying its signature.
  json reports = reportsOf(machine);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["auth"], "krv1");
  json body = bodyOf(reports[0]);
  EXPECT_EQ(body["agent"], "korvid");
  EXPECT_EQ(body["version"], "0.6.0");
  EXPECT_EQ(body["os"], "windows");
  EXPECT_FALSE(body.contains("config_version"));
  EXPECT_EQ(body["checks"].size(), std::stoul(line[1])) << body.dump();
  EXPECT_TRUE(checksOf(body).count("cpu")) << body.dump();

  AgentRun& second = startAgent({"-once"});
  ASSERT_EQ(second.finish(), 0);
  ASSERT_EQ(second.out.size(), 1u);
  EXPECT_TRUE(std::regex_match(second.out[0], kOnceLine)) << second.out[0];
  EXPECT_FALSE(contains(second.err(), "machine enrôlée")) << second.err();
  EXPECT_EQ(machines().size(), 1u);
  reports = reportsOf(machine);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["auth"], "krv1");
  EXPECT_EQ(stateFile()["identity"], stored["identity"]);
}

TEST_F(AgentTest, OnceWithAFailingControlPlaneExitsOne) {
  startControlPlane({"-fail-status", "500"});

  AgentRun& run = startAgent({"-once"});
  EXPECT_EQ(run.finish(), 1);
  EXPECT_TRUE(run.out.empty()) << run.out[0];
  EXPECT_TRUE(contains(run.err(), "envoi du rapport en échec")) << run.err();
  // Enrolment is not affected: the signed report reached the server, which
  // stored it before answering 500.
  std::string machine = onlyMachine();
  json reports = reportsOf(machine);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["status"], 500);
}

TEST_F(AgentTest, PushedConfigurationIsAppliedKeptAndRestoredUnlessTampered) {
  startControlPlane();
  // Every member that changes what the agent does; the cpu cadence of 5 s
  // (30 s of its own) shows in the time stamp of its check.
  writeAnswer(R"({"next_report": 10, "config": {
    "thresholds": {"mem:physical": {"warn": 95, "crit": 99}},
    "disabled": ["mem:commit"],
    "intervals": {"cpu": 5, "mem": 5}
  }})");
  std::string version = pushedVersion();
  ASSERT_EQ(version.size(), 12u);

  AgentRun& run = startAgent({"-interval", "120s"});
  ASSERT_TRUE(eventually([&] { return machines().size() == 1; }, 20s, run.alive()));
  std::string machine = onlyMachine();
  json reports = waitReports(machine, 2, 30s, run.alive());
  ASSERT_GE(reports.size(), 2u);
  json before = bodyOf(reports[0]), after = bodyOf(reports[1]);
  EXPECT_FALSE(before.contains("config_version"));
  EXPECT_TRUE(checksOf(before).count("mem:commit")) << before.dump();
  EXPECT_EQ(after.value("config_version", ""), version) << after.dump();
  auto checks = checksOf(after);
  EXPECT_FALSE(checks.count("mem:commit")) << after.dump();
  ASSERT_TRUE(checks.count("mem:physical")) << after.dump();
  json bounds = checks["mem:physical"].value("detail", json::object());
  EXPECT_EQ(bounds.value("warn", ""), "95") << after.dump();
  EXPECT_EQ(bounds.value("crit", ""), "99") << after.dump();
  ASSERT_TRUE(checks.count("cpu")) << after.dump();
  EXPECT_GT(timeOf(checks["cpu"]["ts"]) - timeOf(before["ts"]), Duration(0)) << "cpu cadence not pushed";

  ASSERT_TRUE(run.interrupt());
  ASSERT_EQ(run.finish(), 0);
  json kept = stateFile();
  ASSERT_TRUE(kept.contains("config")) << kept.dump();
  EXPECT_EQ(kept["config"].value("version", ""), version);

  // The control plane no longer pushes anything: what the next start reports
  // comes from the kept copy.
  std::filesystem::remove(answersDir() + "/default.json");
  AgentRun& restored = startAgent({"-once"});
  ASSERT_EQ(restored.finish(), 0);
  EXPECT_TRUE(contains(restored.err(), "configuration des sondes reprise")) << restored.err();
  EXPECT_TRUE(contains(restored.err(), version)) << restored.err();
  reports = reportsOf(machine);
  json last = bodyOf(reports.back());
  EXPECT_EQ(last.value("config_version", ""), version) << last.dump();
  EXPECT_FALSE(checksOf(last).count("mem:commit")) << last.dump();

  // A kept copy whose content no longer gives its version is dropped silently.
  kept["config"]["disabled"] = json::array({"cpu"});
  std::ofstream(statePath(), std::ios::trunc) << kept.dump(2);
  AgentRun& tampered = startAgent({"-once"});
  ASSERT_EQ(tampered.finish(), 0);
  EXPECT_FALSE(contains(tampered.err(), "configuration")) << tampered.err();
  reports = reportsOf(machine);
  last = bodyOf(reports.back());
  EXPECT_FALSE(last.contains("config_version")) << last.dump();
  checks = checksOf(last);
  EXPECT_TRUE(checks.count("mem:commit")) << last.dump();
  EXPECT_TRUE(checks.count("cpu")) << last.dump();
}

TEST_F(AgentTest, StatusChangeSendsAnEarlyReportNoSoonerThanTenSeconds) {
  startControlPlane();
  // No next_report: the next report is due after the base interval (120 s)
  // unless a status changes. The pushed rule turns mem:physical bad at once.
  writeAnswer(R"({"config": {"thresholds": {"mem:physical": {"warn": 0.001, "crit": 0.001}},
                             "intervals": {"mem": 5}}})");

  AgentRun& run = startAgent({"-interval", "120s"});
  ASSERT_TRUE(eventually([&] { return machines().size() == 1; }, 20s, run.alive()));
  std::string machine = onlyMachine();
  json reports = waitReports(machine, 2, 40s, run.alive());
  ASSERT_GE(reports.size(), 2u) << "no early report";
  json first = bodyOf(reports[0]), second = bodyOf(reports[1]);
  // The hysteresis shows a first crit reading as warn: a change all the same.
  EXPECT_NE(checksOf(second)["mem:physical"]["status"], checksOf(first)["mem:physical"]["status"])
      << first.dump() << "\n" << second.dump();
  Duration gap = timeOf(second["ts"]) - timeOf(first["ts"]);
  EXPECT_GE(gap, std::chrono::seconds(10)) << formatDuration(gap);
  EXPECT_LT(gap, std::chrono::seconds(120)) << formatDuration(gap);
  ASSERT_TRUE(run.interrupt());
  EXPECT_EQ(run.finish(), 0);
}

TEST_F(AgentTest, UnreadableStateFileStopsTheAgentAndStaysUntouched) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated", "{\n  \"identity\": {\n    \"machine_id\": \"0123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir / "agent");
    std::ofstream(statePath(), std::ios::binary | std::ios::trunc) << c.content;
    // No control plane: the agent must stop before it would need one.
    AgentRun& run = startAgent({"-once"}, "https://127.0.0.1:9/api/v1/report");
    EXPECT_EQ(run.finish(), 3);
    EXPECT_TRUE(contains(run.err(), "fichier d'état de l'agent illisible")) << run.err();
    EXPECT_EQ(readFile(statePath()), c.content);
  }
}

// A FIFO in place of the state file, or of the older identity file with no
// state yet, would hold the agent in its open for good: it stops at once instead.
TEST_F(AgentTest, FifoInPlaceOfTheStateOrIdentityStopsTheAgentAtOnce) {
  for (bool stateFifo : {true, false}) {
    SCOPED_TRACE(stateFifo ? "state" : "identity");
    std::filesystem::remove_all(dir / "agent");
    std::filesystem::create_directories(dir / "agent");
    const std::string fifo = stateFifo ? statePath() : identityPath();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AgentRun& run = startAgent({"-once"}, "https://127.0.0.1:9/api/v1/report");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.finish(10s), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(contains(run.err(), "fichier d'état de l'agent illisible")) << run.err();
    EXPECT_TRUE(contains(run.err(), "pas un fichier ordinaire")) << run.err();
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "left untouched";
  }
}

TEST_F(AgentTest, InterruptEndsWithZeroAfterWritingWhatTheStateStillHeld) {
  startControlPlane();
  writeAnswer(R"({"config": {"disabled": ["mem:commit"]}})");
  std::string version = pushedVersion();
  // A folder in place of the state file makes every write fail, as a full disk
  // would: the pushed configuration stays in memory, and only the last forced
  // write on the way out can keep it. The folder comes once the agent has read
  // its (absent) state, while the control plane, held still, has not yet
  // answered the first report.
  ASSERT_EQ(kill(cp->process().pid(), SIGSTOP), 0);
  AgentRun& run = startAgent({"-interval", "120s"});
  const bool started = eventually([&] { return contains(run.err(), "korvid démarré"); }, 20s, run.alive());
  std::filesystem::create_directories(dir / "agent/korvid.json/blocker");
  ASSERT_EQ(kill(cp->process().pid(), SIGCONT), 0);
  ASSERT_TRUE(started) << run.err();
  ASSERT_TRUE(eventually([&] { return contains(run.err(), "configuration des sondes non conservée"); }, 20s,
                         run.alive()))
      << run.err();
  EXPECT_TRUE(std::filesystem::is_directory(statePath()));
  EXPECT_FALSE(contains(run.err(), "machine enrôlée")) << run.err();
  // The enrolment key is written before it is sent. When the folder came
  // first, nothing was sent; when the key reached the disk first, the answer
  // could not be stored, which is an enrolment failure, not an enrolment.
  const bool keyKeptFirst = !contains(run.err(), "clé de la machine non conservée, enrôlement différé");
  if (keyKeptFirst)
    EXPECT_TRUE(contains(run.err(), "enrôlée mais identité non enregistrée")) << run.err();
  else
    EXPECT_TRUE(machines().empty()) << "nothing was enrolled with a key the disk does not hold";
  std::filesystem::remove_all(statePath());

  ASSERT_TRUE(run.interrupt());
  EXPECT_EQ(run.finish(), 0);
  json kept = stateFile();
  EXPECT_EQ(kept["config"].value("version", ""), version) << kept.dump();
  // The key made for the enrolment reached the disk with the last write: the
  // next start enrols with it, or already holds the identity it got.
  const char* section = keyKeptFirst ? "identity" : "pending_identity";
  ASSERT_TRUE(kept.contains(section) && kept[section].is_object()) << kept.dump();
  EXPECT_EQ(kept[section].value("private_key", "").size(), 88u) << kept.dump();
}

// The enrolment was answered but the identity never stored (the process died,
// or the disk filled, in between): the state file holds the key that was kept
// before sending, and korvid-cp already knows the host with that key. The next
// start gets the same machine identifier back and reports under it.
TEST_F(AgentTest, EnrolmentAnsweredButNotStoredIsRecoveredAtTheNextStart) {
  startControlPlane();
  // The first start, up to the moment it died: key kept, enrolment answered.
  Result<link::IdentityKey> key = link::NewIdentityKey();
  ASSERT_TRUE(key);
  auto http = platform::NewHttpClient({std::chrono::seconds(30), cp->certPath()});
  ASSERT_TRUE(http) << http.error().text();
  Result<link::Identity> lost = link::Enroll(Context::background(), **http, link::EnrollURL(cp->reportUrl()),
                                             kFleetKey, platform::hostName(), key->PrivateKey);
  ASSERT_TRUE(lost) << lost.error().text();
  std::filesystem::create_directories(dir / "agent");
  json pending = {{"pending_identity", {{"machine_id", ""}, {"private_key", link::base64Encode(key->PrivateKey)}}}};
  std::ofstream(statePath()) << pending.dump(2);

  AgentRun& next = startAgent({"-once"});
  ASSERT_EQ(next.finish(), 0) << next.err();
  EXPECT_TRUE(contains(next.err(), "machine enrôlée")) << next.err();
  EXPECT_FALSE(contains(next.err(), "enrôlement impossible")) << next.err();
  EXPECT_EQ(onlyMachine(), lost->MachineID);
  json kept = stateFile();
  EXPECT_EQ(kept["identity"].value("machine_id", ""), lost->MachineID) << kept.dump();
  EXPECT_EQ(kept["identity"].value("private_key", ""), link::base64Encode(key->PrivateKey)) << kept.dump();
  EXPECT_TRUE(kept["pending_identity"].is_null()) << kept.dump();
  json reports = reportsOf(lost->MachineID);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["auth"], "krv1");
}

// A machine whose state folder went (a disk replaced, a reinstall) enrols its
// known host name with a new key: the operator sees it waiting on the fleet
// page and decides. Approved, the same agent reports under its new key and the
// old machine keeps its history; refused, it waits again at its next attempt;
// a machine retired by hand frees its name at once.
TEST_F(AgentTest, AMachineThatLostItsIdentityRejoinsOnceTheOperatorDecides) {
  startControlPlane();
  ASSERT_EQ(startAgent({"-once"}).finish(), 0);
  const std::string oldId = onlyMachine();
  ASSERT_FALSE(oldId.empty());
  const std::string oldKey = machines()[0].at("public_key").get<std::string>();
  const std::string cookie = signIn(*client, kAdmin);
  ASSERT_FALSE(cookie.empty());
  auto fleetPage = [&] {
    auto r = client->Get("/fleet", httplib::Headers{{"Cookie", cookie}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : std::string();
  };
  auto loseIdentity = [&] {
    std::filesystem::remove_all(dir / "agent");
    AgentRun& refused = startAgent({"-once"});
    refused.finish();
    EXPECT_TRUE(contains(refused.err(), "enrôlement impossible")) << refused.err();
  };
  // The key the agent keeps for its next attempt, as the page shows it.
  auto keptKey = [&] {
    const std::string sk = stateFile()["pending_identity"].value("private_key", "");
    unsigned char raw[64];
    size_t n = 0;
    if (sodium_base642bin(raw, sizeof raw, sk.data(), sk.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 || n != 64)
      return std::string("no kept key in ") + stateFile().dump();
    char pk[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(pk, sizeof pk, raw + 32, 32, sodium_base64_VARIANT_ORIGINAL);
    return keyFingerprint(pk);
  };

  loseIdentity();
  std::string page = fleetPage();
  ASSERT_TRUE(contains(page, "Pending re-enrolments")) << page;
  const std::string newKey = keptKey();
  EXPECT_TRUE(contains(page, keyFingerprint(oldKey))) << page;
  EXPECT_TRUE(contains(page, newKey)) << newKey << "\n" << page;
  EXPECT_TRUE(contains(page, "127.0.0.1"));
  EXPECT_TRUE(contains(page, platform::hostName()));
  auto approve = formFields(page, "/fleet/reenrolment/approve");
  ASSERT_TRUE(approve);
  auto approved = postForm(*client, cookie, "/fleet/reenrolment/approve", *approve);
  ASSERT_TRUE(approved);
  ASSERT_EQ(approved->status, 303) << approved->body;

  AgentRun& rejoined = startAgent({"-once"});
  ASSERT_EQ(rejoined.finish(), 0) << rejoined.err();
  EXPECT_TRUE(contains(rejoined.err(), "machine enrôlée")) << rejoined.err();
  const std::string newId = stateFile()["identity"].value("machine_id", "");
  ASSERT_FALSE(newId.empty());
  EXPECT_NE(newId, oldId);
  json reports = reportsOf(newId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["auth"], "krv1");
  EXPECT_EQ(reportsOf(oldId).size(), 1u) << "the old machine's history went";
  page = fleetPage();
  EXPECT_FALSE(contains(page, "Pending re-enrolments"));
  ASSERT_TRUE(contains(page, "Retired machines"));
  EXPECT_TRUE(contains(page.substr(page.find("Retired machines")), oldId));
  auto oldPage = client->Get("/fleet/machine?id=" + oldId, httplib::Headers{{"Cookie", cookie}});
  ASSERT_TRUE(oldPage);
  EXPECT_EQ(oldPage->status, 200);
  EXPECT_TRUE(contains(oldPage->body, "Retired ")) << oldPage->body;
  EXPECT_TRUE(contains(oldPage->body, "cpu")) << "its last report is not shown";

  // Refused: the row goes; the agent's next attempt waits again.
  loseIdentity();
  auto refuse = formFields(fleetPage(), "/fleet/reenrolment/refuse");
  ASSERT_TRUE(refuse);
  auto refusedForm = postForm(*client, cookie, "/fleet/reenrolment/refuse", *refuse);
  ASSERT_TRUE(refusedForm);
  EXPECT_EQ(refusedForm->status, 303);
  EXPECT_FALSE(contains(fleetPage(), "Pending re-enrolments"));
  AgentRun& stillRefused = startAgent({"-once"});
  stillRefused.finish();
  EXPECT_TRUE(contains(stillRefused.err(), "enrôlement impossible")) << stillRefused.err();
  EXPECT_TRUE(contains(fleetPage(), "Pending re-enrolments"));

  // Retired by hand: the name is free and the waiting agent joins at its next attempt.
  auto machinePage = client->Get("/fleet/machine?id=" + newId, httplib::Headers{{"Cookie", cookie}});
  ASSERT_TRUE(machinePage);
  auto retire = formFields(machinePage->body, "/fleet/retire");
  ASSERT_TRUE(retire);
  auto retired = postForm(*client, cookie, "/fleet/retire", *retire);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->status, 303);
  AgentRun& joined = startAgent({"-once"});
  ASSERT_EQ(joined.finish(), 0) << joined.err();
  EXPECT_TRUE(contains(joined.err(), "machine enrôlée")) << joined.err();
  const std::string thirdId = stateFile()["identity"].value("machine_id", "");
  EXPECT_FALSE(thirdId.empty());
  EXPECT_NE(thirdId, newId);
  EXPECT_EQ(machines().size(), 3u);
  EXPECT_FALSE(contains(fleetPage(), "Pending re-enrolments"));
}

}  // namespace
}  // namespace korvid::e2e

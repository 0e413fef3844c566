// korvid-cp under a fleet's load: simulated agents send signed reports, over
// kept connections and with a new TLS connection each time. For each
// deployment given (an executable on SQLite, on PostgreSQL, or two of its
// nodes on PostgreSQL behind haproxy), prints reports per second, latency and
// the CPU of every process that serves them, one column per deployment, on
// the same load; and how many machines reporting every 60 s one node takes at
// that rate.
//
//   korvid_cp_load [-seconds N] [-clients N] [-machines N] [-pg CLUSTER_DIR]
//                  LABEL=[sqlite:|postgres:|haproxy2:]KORVID_CP ...
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cp_load/cp_setup.h"
#include "cp_load/process_figures.h"
#include "e2e/krv1_signer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvid::bench::CpSetup;
using korvid::bench::SetupKind;
using korvid::bench::WatchedProcess;
using korvid::e2e::TestMachine;

// The nodes are started with this key as "load=KST-load-bench" and enroll() presents it as its
// bearer token, so both ends must take it from here.
constexpr const char* kFleetKey = "KST-load-bench";

struct Options {
  int seconds = 10;
  int clients = 16;
  int machines = 64;
  std::string pgDir;  // a running cluster of scripts/pg-cluster.sh
  struct Server {
    std::string label, executable;
    SetupKind kind;
  };
  // Kept in command line order, which is the order of the runs and of the table's columns. The
  // label keys the results, so each server needs its own.
  std::vector<Server> servers;
};

// A report of the size a Windows server sends with its usual checks.
std::string reportBody(const std::string& host) {
  nlohmann::json checks = nlohmann::json::array();
  for (int i = 0; i < 12; ++i)
    checks.push_back({{"id", "check-" + std::to_string(i)},
                      {"status", "ok"},
                      {"summary", "within its bounds, nothing to report on this one"},
                      {"value", i * 7.25}});
  return nlohmann::json{{"agent", "korvid"}, {"version", "0.6.0"}, {"host", host}, {"os", "windows"}, {"checks", checks}}
      .dump();
}

// What one run of one deployment gives. Latencies and the rate count answered reports; failures
// are counted apart.
struct Figures {
  double perSecond = 0, p50Ms = 0, p99Ms = 0;
  // 100 is one processor kept busy for the whole run, so a process with several threads can pass
  // 100.
  std::map<std::string, double> cpuPercent;  // by process role
  long rssKb = 0, peakKb = 0;                  // the first node's
  size_t failed = 0, nodes = 1;
};

double cpuOf(const WatchedProcess& p) {
  return p.tree ? korvid::bench::treeCpuSeconds(p.pid) : korvid::bench::cpuSeconds(p.pid);
}

// Drives one deployment. enroll() must succeed before run(): it fills machines_ and bodies_, and
// run() takes indexes modulo machines_.size(), which is zero until then.
class Load {
 public:
  Load(const Options& o, int port, std::string cert) : o_(o), port_(port), cert_(std::move(cert)) {}

  // The deployment's own certificate serves as the trusted CA, so each handshake includes a real
  // verification. With keep false the client closes its connection after each answer, and the next
  // report pays for a new TCP connection and TLS handshake.
  std::unique_ptr<httplib::SSLClient> client(bool keep) {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(cert_.c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(keep);
    c->set_tcp_nodelay(true);  // as the agents' HTTP stacks do
    c->set_connection_timeout(10s);
    c->set_read_timeout(10s);
    return c;
  }

  bool enroll() {
    machines_.resize(static_cast<size_t>(o_.machines));
    auto c = client(true);
    for (size_t i = 0; i < machines_.size(); ++i) {
      const std::string host = "load-" + std::to_string(i);
      auto r = c->Post("/api/v1/enroll", httplib::Headers{{"Authorization", std::string("Bearer ") + kFleetKey}},
                       nlohmann::json{{"host", host}, {"public_key", machines_[i].publicKey()}}.dump(),
                       "application/json");
      if (!r || r->status != 200) return false;
      machines_[i].id = nlohmann::json::parse(r->body).at("machine_id").get<std::string>();
      // Built once here, in step with machines_, so that bodies_[m] belongs to machines_[m] and no
      // JSON is built while the load runs.
      bodies_.push_back(reportBody(host));
    }
    return true;
  }

  // A closed loop: each client thread sends its next report only once the last is answered or has
  // failed, so at most o_.clients requests are in flight and the rate is what the deployment
  // sustains at that concurrency.
  Figures run(const CpSetup& setup, bool keep) {
    std::atomic<bool> stop = false;
    // One vector per thread, so recording a latency needs no lock; they are merged after the
    // joins.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(o_.clients));
    std::atomic<size_t> failed = 0;
    std::vector<double> cpuBefore;
    // Read in the order of watched(), since the readings after the run are matched to these by
    // index.
    for (const auto& p : setup.watched()) cpuBefore.push_back(cpuOf(p));
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o_.clients; ++t) {
      threads.emplace_back([&, t] {
        auto c = client(keep);
        // Each client signs for its own machines, so that no two share a clock.
        for (size_t i = static_cast<size_t>(t); !stop; i += static_cast<size_t>(o_.clients)) {
          const size_t m = i % machines_.size();
          if (m % static_cast<size_t>(o_.clients) != static_cast<size_t>(t)) continue;
          const std::string auth = machines_[m].sign(bodies_[m]);
          // The clock starts after the signature is made, so latency covers the request and its
          // answer, plus the connection and handshake when one has to be opened.
          const auto sent = Clock::now();
          auto r = c->Post("/api/v1/report", httplib::Headers{{"Authorization", auth}}, bodies_[m], "application/json");
          // A null result means that no HTTP answer came, such as on a timeout. Either kind of
          // failure stays out of the latencies and of the rate.
          if (!r || (r->status != 200 && r->status != 204)) {
            ++failed;
            continue;
          }
          latencies[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(o_.seconds));
    // The flag is looked at between reports, so each client still finishes the one in flight. The
    // wall time is therefore taken after the joins, not assumed to be the seconds asked for.
    stop = true;
    for (auto& th : threads) th.join();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    Figures f;
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    f.perSecond = static_cast<double>(all.size()) / wall;
    // With no answered report the percentiles stay 0. With 1000 sorted latencies, p50 is the one
    // at index 500 and p99 the one at index 990.
    if (!all.empty()) {
      f.p50Ms = all[all.size() / 2];
      f.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    // CPU seconds spent since cpuBefore, over the wall time: 15 s of CPU in a 10 s run gives 150.
    for (size_t i = 0; i < setup.watched().size(); ++i)
      f.cpuPercent[setup.watched()[i].role] = 100.0 * (cpuOf(setup.watched()[i]) - cpuBefore[i]) / wall;
    // CpSetup lists the first node before haproxy and PostgreSQL, so front() is always that node.
    const pid_t node = setup.watched().front().pid;
    f.rssKb = korvid::bench::statusKb(node, "VmRSS");
    // VmHWM is the highest since the process started, so the second mode's peak includes the first
    // mode's.
    f.peakKb = korvid::bench::statusKb(node, "VmHWM");
    f.failed = failed;
    f.nodes = setup.nodeCount();
    return f;
  }

 private:
  // A reference: the Options must outlive this object.
  const Options& o_;
  int port_;
  std::string cert_;
  std::vector<TestMachine> machines_;
  std::vector<std::string> bodies_;
};

// Gives nothing on an unknown argument, an option without its value or a number below 1; main then
// prints the usage.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-pg" && i + 1 < argc) {
      o.pgDir = argv[++i];
    } else if ((a == "-seconds" || a == "-clients" || a == "-machines") && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so the same test refuses it.
      const int v = std::atoi(argv[++i]);
      if (v <= 0) return std::nullopt;
      (a == "-seconds" ? o.seconds : a == "-clients" ? o.clients : o.machines) = v;
    } else if (a.find('=') != std::string::npos && a[0] != '-') {
      // Split at the first '=', so the path may hold others. "pg=postgres:/opt/korvid-cp" becomes
      // label "pg", kind Postgres and executable "/opt/korvid-cp".
      Options::Server server{a.substr(0, a.find('=')), a.substr(a.find('=') + 1), SetupKind::Sqlite};
      // "postgres:/path": a kind before the path; a path alone runs on SQLite.
      if (const size_t colon = server.executable.find(':'); colon != std::string::npos) {
        // Whatever precedes the first colon must be a known kind, so a path that itself holds a
        // colon needs its kind written out.
        if (!korvid::bench::parseSetupKind(server.executable.substr(0, colon), server.kind)) return std::nullopt;
        server.executable.erase(0, colon + 1);
      }
      o.servers.push_back(server);
    } else {
      return std::nullopt;
    }
  }
  // With fewer machines than clients, the clients numbered past the last machine would own none
  // and their loops in run() would spin without sending.
  if (o.servers.empty() || o.machines < o.clients) return std::nullopt;
  return o;
}

}  // namespace

// The rows of one mode's table, one column per deployment.
void printTable(const std::string& mode, const Options& o, const std::map<std::string, Figures>& byLabel) {
  std::printf("\n%s\n%-34s", mode.c_str(), "");
  for (const auto& server : o.servers) std::printf("%18s", server.label.c_str());
  auto row = [&](const char* name, auto value) {
    std::printf("\n%-34s", name);
    // at() throws on a missing label; main has stored figures for every server in each mode before
    // it prints.
    for (const auto& server : o.servers) std::printf("%18s", value(byLabel.at(server.label)).c_str());
  };
  auto num = [](double v, const char* fmt) {
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return std::string(b);
  };
  row("reports/s", [&](const Figures& f) { return num(f.perSecond, "%.0f"); });
  row("p50 latency (ms)", [&](const Figures& f) { return num(f.p50Ms, "%.2f"); });
  row("p99 latency (ms)", [&](const Figures& f) { return num(f.p99Ms, "%.2f"); });
  // These must be the role names CpSetup gives its watched processes. A deployment without such a
  // process shows "-".
  for (const char* role : {"korvid-cp", "korvid-cp 2", "postgres", "haproxy"}) {
    const std::string name = std::string(role) + " CPU (%)";
    row(name.c_str(), [&](const Figures& f) {
      auto it = f.cpuPercent.find(role);
      return it == f.cpuPercent.end() ? std::string("-") : num(it->second, "%.0f");
    });
  }
  row("korvid-cp RSS (MB)", [&](const Figures& f) { return num(f.rssKb / 1024.0, "%.1f"); });
  row("korvid-cp peak RSS (MB)", [&](const Figures& f) { return num(f.peakKb / 1024.0, "%.1f"); });
  row("failed reports", [&](const Figures& f) { return std::to_string(f.failed); });
  // A machine reporting every 60 s sends 1/60 report a second: the rate a
  // node took, times 60.
  row("machines a node serves at 60 s", [&](const Figures& f) {
    // For example, 500 reports/s over two nodes is 500 * 60 / 2 = 15000 machines for each.
    return num(f.perSecond * 60.0 / static_cast<double>(f.nodes), "%.0f");
  });
  std::printf("\n");
}

int main(int argc, char** argv) {
  auto o = parse(argc, argv);
  if (!o) {
    std::cerr << "usage: korvid_cp_load [-seconds N] [-clients N] [-machines N (>= clients)] [-pg CLUSTER_DIR]\n"
                 "                      LABEL=[sqlite:|postgres:|haproxy2:]KORVID_CP ...\n";
    return 2;
  }
  // Raises the open file limit to the most allowed, before any deployment starts, because child
  // processes inherit it.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  // The map sorts its modes by name, so the table for new TLS connections prints before the one
  // for kept connections, though it is measured second.
  std::map<std::string, std::map<std::string, Figures>> results;  // mode -> label -> figures
  for (size_t i = 0; i < o->servers.size(); ++i) {
    const auto& server = o->servers[i];
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvid-cp-load-" + std::to_string(getpid()) + "-" + std::to_string(i));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      // The inner block ends the setup's life before its folder is removed and before the next
      // deployment starts, so deployments never compete for the processors.
      auto setup = CpSetup::Start(server.kind, server.executable, dir.string(), o->pgDir, kFleetKey);
      if (!setup) {
        std::cerr << server.label << ": " << setup.error().text() << "\n";
        return 1;
      }
      Load load(*o, (*setup)->port(), (*setup)->cert());
      if (!load.enroll()) {
        // Returning here skips the removal of the folder, so the node logs in it can still be
        // read.
        std::cerr << server.label << ": enrolment failed; see " << dir << "\n";
        return 1;
      }
      results["kept connections"][server.label] = load.run(**setup, true);
      results["a TLS connection per report"][server.label] = load.run(**setup, false);
    }
    std::filesystem::remove_all(dir);
  }

  std::printf("korvid-cp load: %d clients, %d machines, %d s per mode, signed reports of %zu bytes, %u CPUs\n",
              o->clients, o->machines, o->seconds, reportBody("load-0").size(), std::thread::hardware_concurrency());
  for (const auto& [mode, byLabel] : results) printTable(mode, *o, byLabel);
  return 0;
}

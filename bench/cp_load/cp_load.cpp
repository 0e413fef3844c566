// korvid-cp under a fleet's load: simulated agents send signed reports, over
// kept connections and with a new TLS connection each time. For each
// korvid-cp executable given, prints reports per second, latency and the
// server's CPU and memory, one column per executable, on the same load.
//
//   korvid_cp_load [-seconds N] [-clients N] [-machines N] LABEL=KORVID_CP ...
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

#include "e2e/child_process.h"
#include "e2e/krv1_signer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvid::e2e::ChildProcess;
using korvid::e2e::TestMachine;

constexpr const char* kFleetKey = "KST-load-bench";

struct Options {
  int seconds = 10;
  int clients = 16;
  int machines = 64;
  std::vector<std::pair<std::string, std::string>> servers;  // label, executable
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

// The server's CPU time (user and system) in seconds, and its memory in kB.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

struct Figures {
  double perSecond = 0, p50Ms = 0, p99Ms = 0, cpuPercent = 0;
  long rssKb = 0, peakKb = 0;
  size_t failed = 0;
};

class Load {
 public:
  Load(const Options& o, int port, std::string cert) : o_(o), port_(port), cert_(std::move(cert)) {}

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
      bodies_.push_back(reportBody(host));
    }
    return true;
  }

  Figures run(pid_t server, bool keep) {
    std::atomic<bool> stop = false;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(o_.clients));
    std::atomic<size_t> failed = 0;
    const double cpuBefore = cpuSeconds(server);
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
          const auto sent = Clock::now();
          auto r = c->Post("/api/v1/report", httplib::Headers{{"Authorization", auth}}, bodies_[m], "application/json");
          if (!r || (r->status != 200 && r->status != 204)) {
            ++failed;
            continue;
          }
          latencies[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(o_.seconds));
    stop = true;
    for (auto& th : threads) th.join();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    Figures f;
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    f.perSecond = static_cast<double>(all.size()) / wall;
    if (!all.empty()) {
      f.p50Ms = all[all.size() / 2];
      f.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    f.cpuPercent = 100.0 * (cpuSeconds(server) - cpuBefore) / wall;
    f.rssKb = statusKb(server, "VmRSS");
    f.peakKb = statusKb(server, "VmHWM");
    f.failed = failed;
    return f;
  }

 private:
  const Options& o_;
  int port_;
  std::string cert_;
  std::vector<TestMachine> machines_;
  std::vector<std::string> bodies_;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-seconds" || a == "-clients" || a == "-machines") && i + 1 < argc) {
      const int v = std::atoi(argv[++i]);
      if (v <= 0) return std::nullopt;
      (a == "-seconds" ? o.seconds : a == "-clients" ? o.clients : o.machines) = v;
    } else if (a.find('=') != std::string::npos && a[0] != '-') {
      o.servers.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
    } else {
      return std::nullopt;
    }
  }
  if (o.servers.empty() || o.machines < o.clients) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto o = parse(argc, argv);
  if (!o) {
    std::cerr << "usage: korvid_cp_load [-seconds N] [-clients N] [-machines N (>= clients)] LABEL=KORVID_CP ...\n";
    return 2;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::map<std::string, std::map<std::string, Figures>> results;  // mode -> label -> figures
  for (const auto& [label, exe] : o->servers) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvid-cp-load-" + std::to_string(getpid()) + "-" + label);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto child = ChildProcess::Start({exe, "-listen", "127.0.0.1:0", "-data", (dir / "data").string(), "-fleet-key",
                                      std::string("load=") + kFleetKey},
                                     (dir / "korvid-cp.log").string());
    if (!child) {
      std::cerr << label << ": " << child.error().text() << "\n";
      return 1;
    }
    auto listening = (*child)->readLine(30s);
    auto cert = (*child)->readLine(5s);
    if (!listening || !cert) {
      std::cerr << label << ": korvid-cp did not start; see " << (dir / "korvid-cp.log") << "\n";
      return 1;
    }
    const int port = std::stoi(listening->substr(listening->rfind(':') + 1));
    Load load(*o, port, cert->substr(std::string("korvid-cp certificate ").size()));
    if (!load.enroll()) {
      std::cerr << label << ": enrolment failed\n";
      return 1;
    }
    results["kept connections"][label] = load.run((*child)->pid(), true);
    results["a TLS connection per report"][label] = load.run((*child)->pid(), false);
    (*child)->stop();
    std::filesystem::remove_all(dir);
  }

  std::printf("korvid-cp load: %d clients, %d machines, %d s per mode, signed reports of %zu bytes\n", o->clients,
              o->machines, o->seconds, reportBody("load-0").size());
  for (const auto& [mode, byLabel] : results) {
    std::printf("\n%s\n%-22s", mode.c_str(), "");
    for (const auto& [label, exe] : o->servers) std::printf("%16s", label.c_str());
    auto row = [&](const char* name, auto value) {
      std::printf("\n%-22s", name);
      for (const auto& [label, exe] : o->servers) std::printf("%16s", value(byLabel.at(label)).c_str());
    };
    auto num = [](double v, const char* fmt) {
      char b[32];
      std::snprintf(b, sizeof b, fmt, v);
      return std::string(b);
    };
    row("reports/s", [&](const Figures& f) { return num(f.perSecond, "%.0f"); });
    row("p50 latency (ms)", [&](const Figures& f) { return num(f.p50Ms, "%.2f"); });
    row("p99 latency (ms)", [&](const Figures& f) { return num(f.p99Ms, "%.2f"); });
    row("server CPU (%)", [&](const Figures& f) { return num(f.cpuPercent, "%.0f"); });
    row("server RSS (MB)", [&](const Figures& f) { return num(f.rssKb / 1024.0, "%.1f"); });
    row("server peak RSS (MB)", [&](const Figures& f) { return num(f.peakKb / 1024.0, "%.1f"); });
    row("failed reports", [&](const Figures& f) { return std::to_string(f.failed); });
    std::printf("\n");
  }
  return 0;
}

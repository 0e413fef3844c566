// The fleet page of korvid-cp for a fleet of 1,000 machines, each with a day's
// worth of recent reports of a dozen checks: the server time of one page, from
// the database query to the finished HTML (FleetPageHandler), and the same
// page asked over loopback HTTP from a running server (FleetPageOverHttp).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "answers.h"
#include "auth.h"
#include "base/json.h"
#include "base/log.h"
#include "fleet_view.h"
#include "handlers.h"
#include "page_layout.h"
#include "report_summary.h"
#include "server.h"
#include "storage.h"

namespace korvid::cp {
namespace {

constexpr int kMachines = 1000;
constexpr int kReportsPerMachine = 3;

int64_t nowMs() {
  using namespace std::chrono;
  // Wall clock time, since these values are stored with the reports and compared with the time a
  // page is made.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string reportBody(int machine, int report) {
  // One name for each turn of the loop below; the two counts must stay equal.
  static const char* ids[] = {"cpu", "mem:physical", "mem:commit", "disk:C:", "disk:D:", "smart:0",
                              "services", "updates", "reboot", "uptime", "eset", "veeam"};
  std::string checks;
  for (int i = 0; i < 12; ++i) {
    // Spreads the states in a fixed pattern, the same on each run. Machine 0's first report has
    // check 0 critical (0 % 17), check 7 a warning (7 % 7) and the other ten ok.
    const char* status = (machine + i + report) % 17 == 0 ? "crit" : (machine + i) % 7 == 0 ? "warn" : "ok";
    if (!checks.empty()) checks += ",";
    checks += R"({"id":")" + std::string(ids[i]) + R"(","type":"bench","status":")" + status +
              R"(","value":42.5,"unit":"%","msg":"mesure de banc d'essai numéro )" + std::to_string(i) +
              R"(","ts":"2026-12-15T10:00:00Z","detail":{"warn":"80","crit":"90"}})";
  }
  return R"({"agent":"korvid","version":"0.6.0","host":"srv)" + std::to_string(machine) +
         R"(","os":"windows","elevated":true,"ts":"2026-12-15T10:00:00Z","config_version":"5eb21b03374e","checks":[)" +
         checks + "]}";
}

// A database in a fresh folder, seeded once for every benchmark of this file.
class SeededFleet {
 public:
  // Built on the first call and destroyed at program exit, so both benchmarks read the same rows
  // and the seeding is paid once.
  static SeededFleet& get() {
    static SeededFleet fleet;
    return fleet;
  }
  Storage& storage() { return *storage_; }

 private:
  SeededFleet() {
    // Any failure while seeding aborts, so that no benchmark can time a fleet that is only partly
    // there.
    if (sodium_init() < 0) std::abort();
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/korvid-fleet-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    auto s = Storage::Open(dir_ + "/korvid-cp.db");
    if (!s) std::abort();
    storage_ = std::move(*s);
    const int64_t now = nowMs();
    for (int m = 0; m < kMachines; ++m) {
      char id[33];
      // 32 hexadecimal digits and the final null fill the 33 bytes. Counting from m + 1 keeps the
      // all-zero id out of use.
      std::snprintf(id, sizeof id, "%032x", m + 1);
      MachineRow row{id, "bench", "srv" + std::to_string(m), {}, "2026-12-15T08:00:00Z"};
      if (storage_->addMachine(row)) std::abort();
      for (int r = 0; r < kReportsPerMachine; ++r) {
        ReportRow report{0, "2026-12-15T10:00:00Z", id, "bench", "krv1", 200, reportBody(m, r)};
        // The three reports fall 3, 2 and 1 minutes before now. Every fifth machine is shifted
        // back an hour, so its latest is 61 minutes old.
        const int64_t at = now - (kReportsPerMachine - r) * 60'000 - (m % 5 == 0 ? 3'600'000 : 0);
        ReportSummary summary = summarizeReport(report.body, Answer{200, R"({"next_report":60})", "application/json"}, at);
        if (!storage_->addReport(report, &summary)) std::abort();
      }
    }
  }
  ~SeededFleet() {
    // Closes the database before its folder is deleted.
    storage_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
  std::unique_ptr<Storage> storage_;
};

void FleetPageHandler(benchmark::State& state) {
  Storage& storage = SeededFleet::get().storage();
  size_t bytes = 0;
  for (auto _ : state) {
    auto rows = storage.fleet();
    // Without the row count, a query that returned too little would pass for a fast one.
    if (!rows || rows->size() != kMachines) {
      state.SkipWithError("fleet query failed");
      return;
    }
    // The rows are given away to the view, so each iteration queries them anew, and the time
    // covers query and rendering together.
    std::string doc = page("korvid fleet", fleetView(std::move(*rows), nowMs()));
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(FleetPageHandler)->Unit(benchmark::kMillisecond);

void FleetPageOverHttp(benchmark::State& state) {
  Storage& storage = SeededFleet::get().storage();
  FleetKeys keys;
  (void)keys.add("bench=KST-bench");
  AnswerSource answers("", 0, 0);
  ControlPlaneSettings settings;
  // The same token the client sends below; the two must agree or each request ends the benchmark.
  ignoreError(settings.adminTokens.add(kDefaultAdminName, "bench-token"));
  ControlPlane cp(storage, keys, answers, settings, Logger(), nowMs);
  auto srv = Server::New("", "", ServerLimits{});
  if (!srv) return state.SkipWithError("server");
  cp.install(**srv);
  // Port 0 picks a free port. It is bound before the serving thread starts, because the client
  // needs its number.
  auto port = (*srv)->bind("127.0.0.1", 0);
  if (!port) return state.SkipWithError("bind");
  std::thread serving([&] { (*srv)->listen(); });
  // Keep-alive is left at httplib's default of off, so each page also pays for a new TCP
  // connection.
  httplib::Client client("127.0.0.1", *port);
  const httplib::Headers auth = {{"Authorization", "Bearer bench-token"}};
  for (auto _ : state) {
    auto r = client.Get("/fleet", auth);
    if (!r || r->status != 200) {
      state.SkipWithError("GET /fleet failed");
      // A break, not a return: the serving thread runs by now, and destroying it unjoined would
      // terminate the program.
      break;
    }
  }
  (*srv)->stop();
  serving.join();
}
// Real time, because the page is made on the server's threads, whose work the CPU time of the
// benchmark's own thread would miss.
BENCHMARK(FleetPageOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvid::cp

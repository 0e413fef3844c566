// The system probes of the real korvid binary, read from what korvid-cp
// received: disk:/ against df, uptime against /proc/uptime, and a disk forecast
// made on the first cycle from the history a state file kept.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/instant.h"
#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFleetKey = "KST-sysprobes-e2e";
constexpr const char* kAdmin = "sysprobes-e2e-admin";

// What a command printed on its standard output.
std::string commandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class SystemProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ControlPlaneServer::Start(dir.path(), {"-fleet-key", std::string("e2e=") + kFleetKey,
                                                    "-admin-token", kAdmin});
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
  }
  void TearDown() override {
    if (!cp) return;
    if (HasFailure()) std::cerr << "korvid:\n" << readFile(dir / "korvid.log") << "korvid-cp log:\n" << cp->log();
    EXPECT_EQ(cp->process().stop(), 0);
  }

  std::string statePath() const { return dir / "agent/korvid.json"; }

  // One `korvid -once`; the checks of the report korvid-cp stored, by identifier.
  std::map<std::string, json> runOnce() {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "https_proxy", "-u", "HTTPS_PROXY",
                                     "ProgramData=" + (dir / "ProgramData"),
                                     "KORVID_EXTRA_CA=" + cp->certPath(), KORVID_AGENT_PATH,
                                     "-key", kFleetKey, "-url", cp->reportUrl(),
                                     "-identity", dir / "agent/identity", "-once"};
    auto child = ChildProcess::Start(argv, dir / "korvid.log");
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    while ((*child)->readLine(30s)) {
    }
    EXPECT_EQ((*child)->waitExit(30s), 0);

    httplib::SSLClient client("127.0.0.1", cp->port());
    client.set_ca_cert_path(cp->certPath().c_str());
    client.enable_server_certificate_verification(true);
    httplib::Headers auth{{"Authorization", std::string("Bearer ") + kAdmin}};
    auto m = client.Get("/api/v1/machines", auth);
    EXPECT_TRUE(m && m->status == 200);
    if (!m || m->status != 200) return {};
    auto machines = json::parse(m->body).value("machines", json::array());
    EXPECT_EQ(machines.size(), 1u);
    if (machines.empty()) return {};
    auto r = client.Get("/api/v1/reports?machine=" + machines[0].at("machine_id").get<std::string>(), auth);
    EXPECT_TRUE(r && r->status == 200);
    if (!r || r->status != 200) return {};
    auto reports = json::parse(r->body).value("reports", json::array());
    EXPECT_FALSE(reports.empty());
    if (reports.empty()) return {};
    std::map<std::string, json> checks;
    json body = json::parse(reports.back().at("body").get<std::string>());
    for (const auto& c : body.at("checks")) checks[c.at("id").get<std::string>()] = c;
    return checks;
  }

  TempDir dir;
  std::unique_ptr<ControlPlaneServer> cp;
};

TEST_F(SystemProbesTest, RootVolumeMatchesDfAndUptimeMatchesTheKernel) {
  auto checks = runOnce();
  double kernelUp = std::stod(commandOutput("cat /proc/uptime"));
  ASSERT_TRUE(checks.count("disk:/")) << json(checks).dump();
  // df's percentage is used over used + available, the blocks kept for root
  // left out, as the probe's total leaves them out.
  std::istringstream df(commandOutput("df -B1 --output=used,avail,pcent / | tail -n 1"));
  double dfUsed = 0, avail = 0;
  std::string pcent;
  df >> dfUsed >> avail >> pcent;
  ASSERT_GT(dfUsed + avail, 0) << "df gave nothing";
  const json& disk = checks["disk:/"];
  double used = disk.at("value").get<double>();
  EXPECT_NEAR(used, dfUsed * 100 / (dfUsed + avail), 1.0) << disk.dump();
  // df rounds its percentage up to a whole number.
  EXPECT_NEAR(used, std::stod(pcent), 1.0) << disk.dump() << " df " << pcent;
  EXPECT_EQ(disk.at("unit"), "%");
  EXPECT_EQ(disk.at("type"), "disk");
  EXPECT_EQ(disk.at("msg").get<std::string>().rfind("/ : ", 0), 0u) << disk.dump();
  for (const auto& [id, c] : checks) {
    // Pseudo file systems never show up.
    EXPECT_NE(id, "disk:/proc");
    EXPECT_NE(id, "disk:/sys");
    EXPECT_NE(id, "disk:/dev/shm");
  }

  ASSERT_TRUE(checks.count("uptime")) << json(checks).dump();
  double hours = checks["uptime"].at("value").get<double>();
  EXPECT_NEAR(hours * 3600, kernelUp, 60) << checks["uptime"].dump();
  EXPECT_EQ(checks["uptime"].at("unit"), "h");

  ASSERT_TRUE(checks.count("reboot"));
  bool flagged = std::filesystem::exists("/run/reboot-required");
  EXPECT_EQ(checks["reboot"].at("status"), flagged ? "warn" : "ok") << checks["reboot"].dump();
  // Linux has no Windows service manager: the probe is not registered.
  EXPECT_FALSE(checks.count("services"));
}

TEST_F(SystemProbesTest, KeptFallingHistoryForecastsOnTheFirstCycle) {
  struct statvfs s {};
  ASSERT_EQ(statvfs("/", &s), 0);
  const double freeNow = static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize);
  ASSERT_GT(freeNow, 0);
  // Six hourly points falling by a tenth of today's free space an hour, the
  // last an hour ago: at that pace the volume fills in about ten hours.
  const Instant now = Instant::now();
  json history = json::array();
  for (int h = 6; h >= 1; --h) {
    history.push_back({{"t", (now - std::chrono::hours(h)).rfc3339()}, {"v", freeNow * (1 + 0.1 * h)}});
  }
  std::filesystem::create_directories(dir / "agent");
  std::ofstream(statePath()) << json{{"disk_trends", {{"disk:/", history}}}}.dump(2);

  auto checks = runOnce();
  ASSERT_TRUE(checks.count("disk:/")) << json(checks).dump();
  const json& disk = checks["disk:/"];
  ASSERT_TRUE(disk.contains("detail")) << disk.dump();
  std::string eta = disk["detail"].value("saturation_eta", "");
  ASSERT_FALSE(eta.empty()) << disk.dump();
  EXPECT_NEAR(std::stod(eta), 10.0 / 24, 0.1) << eta;
  EXPECT_NE(disk.at("msg").get<std::string>().find(" — saturation prévue dans 10 heure(s)"), std::string::npos)
      << disk.dump();
  EXPECT_NE(disk.at("status"), "ok");

  // The run's own hourly point went back into the state file with the kept ones.
  auto kept = json::parse(readFile(statePath()), nullptr, false);
  ASSERT_TRUE(kept.is_object());
  ASSERT_TRUE(kept.contains("disk_trends")) << kept.dump();
  EXPECT_EQ(kept["disk_trends"]["disk:/"].size(), 7u) << kept["disk_trends"].dump();
}

}  // namespace
}  // namespace korvid::e2e

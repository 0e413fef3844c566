#include "probes/eset/eset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "probes/eset/eset_log_fixture.h"
#include "probes/fake_wmi.h"
#include "monitor/runner.h"
#include "platform/files/path.h"
#include "support/probe_identity.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using namespace korvid::testing;
using monitor::Status;

TEST(ESETProbe, Identity) {
  EXPECT_TRUE(hasIdentity(newESETProbe(monitor::ProbeDeps{}), "antivirus", "antivirus", 5min));
  ESETReading p;
  EXPECT_EQ(p.logPath(), "C:\\ProgramData\\ESET\\ESET Security\\Logs\\virlog.dat");
  EXPECT_EQ(p.statePath(),
            platform::joinPath({platform::programDataDir(), "Kestrelon", "eset-log-state.json"}));
  p.LogPath = "x.dat";
  p.StatePath = "y.json";
  EXPECT_EQ(p.logPath(), "x.dat");
  EXPECT_EQ(p.statePath(), "y.json");
}

TEST(ESETProbe, AvailableOnlyWhereTheDataFolderIs) {
  ESETReading p;
  std::vector<std::string> asked;
  p.exists = [&](const std::string& path) {
    asked.push_back(path);
    return true;
  };
  EXPECT_TRUE(p.available());
  EXPECT_EQ(asked, std::vector<std::string>{"C:\\ProgramData\\ESET\\ESET Security"});
  p.exists = [](const std::string&) { return false; };
  EXPECT_FALSE(p.available());
}

TEST(ESETProbe, StatusFirstThenDetections) {
  ScratchDir dir;
  ESETReading reading;
  reading.LogPath = dir.path("virlog.dat");
  writeBytes(reading.LogPath, esetSampleLog());
  // The answer of the Security Center, which the test changes between runs.
  Result<std::vector<esetAVInstance>> products = std::vector<esetAVInstance>{};
  reading.products = [&products] { return products; };
  auto p = newESETProbe(monitor::ProbeDeps{nullptr, *state::OpenState(dir.path("korvid.json")), Logger()}, reading);

  // WMI unavailable: the unreadable status, and the detections behind it all the same.
  products = Error::New("ConnectServer root\\SecurityCenter2 : 0x8004100e");
  auto checks = p->Check(Context::background());
  // The log ends inside its last record, which waits for the next run.
  ASSERT_EQ(checks.size(), 6u);
  EXPECT_EQ(checks[0].ID, "antivirus");
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg, "statut ESET illisible : ConnectServer root\\SecurityCenter2 : 0x8004100e");
  for (size_t i = 1; i < checks.size(); ++i) EXPECT_EQ(checks[i].status, Status::Crit);

  dynamic_cast<monitor::ChecksTakenListener&>(*p).ChecksTaken();
  products = std::vector<esetAVInstance>{{"ESET Security", 0x061000, "t"}};
  checks = p->Check(Context::background());
  ASSERT_EQ(checks.size(), 2u) << "the last record, found unchanged";
  dynamic_cast<monitor::ChecksTakenListener&>(*p).ChecksTaken();
  checks = p->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u) << "the log's records were reported by the earlier runs";
  EXPECT_EQ(checks[0].status, Status::OK);
  EXPECT_EQ(checks[0].Msg, "ESET actif, signatures à jour");
}

std::vector<monitor::Check> detectionsIn(const std::vector<monitor::Check>& checks) {
  std::vector<monitor::Check> out;
  for (const auto& c : checks)
    if (c.ID.rfind("antivirus:threat:", 0) == 0) out.push_back(c);
  return out;
}

TEST(ESETProbe, UnderTheRunnerALateRunLeavesItsDetectionsToTheNext) {
  ScratchDir dir;
  ESETReading reading;
  reading.LogPath = dir.path("virlog.dat");
  writeBytes(reading.LogPath, esetHeader() + kESETSeparator + esetFullRecord(0) + kESETSeparator +
                                  esetFullRecord(1) + kESETSeparator + esetFullRecord(2));
  reading.products = [] { return std::vector<esetAVInstance>{{"ESET Security", 0x061000, "t"}}; };
  // The first reading of the log takes longer than the budget.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> opened = 0;
  reading.openLog = [&](const std::string& path) {
    if (opened++ == 0) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] { return open; });
    }
    return openThreatLog(path);
  };
  auto st = *state::OpenState(dir.path("korvid.json"));
  auto probe = newESETProbe(monitor::ProbeDeps{nullptr, st, Logger()}, reading);
  monitor::Runner runner;
  runner.Timeout = 100ms;
  runner.Add(probe);
  const Instant t0 = Instant::now();

  auto out = runner.runAt(Context::background(), t0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg, "pas de réponse de la sonde en 100ms");
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();

  // Once the late run is over, the next due run reports what that run would
  // have: the two records a separator closes, each a first sight that
  // hysteresis holds at warn. The late run's context had ended before it read
  // a byte, so this run is the first to see the file end inside the third
  // record, which waits one more run like at any first sight.
  for (int i = 1; i < 200; ++i) {
    out = runner.runAt(Context::background(), t0 + i * 5min);
    if (out.size() != 1 || out[0].Msg.find("toujours bloquée") == std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> seen;
  auto expectFirstSights = [&](const std::vector<monitor::Check>& detections) {
    for (const auto& d : detections) {
      EXPECT_EQ(d.status, Status::Warn) << d.ID;
      EXPECT_FALSE(d.Detail->count("immediate")) << d.ID;
      seen.push_back(d.ID);
    }
  };
  auto detections = detectionsIn(out);
  EXPECT_EQ(detections.size(), 2u);
  expectFirstSights(detections);
  EXPECT_EQ(loadESETLogStateFrom(st, reading.statePath()), 2);

  detections = detectionsIn(runner.runAt(Context::background(), t0 + 1000 * 5min));
  EXPECT_EQ(detections.size(), 1u);
  expectFirstSights(detections);
  EXPECT_EQ(loadESETLogStateFrom(st, reading.statePath()), 3);
  // Each of the three once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 3);

  out = runner.runAt(Context::background(), t0 + 1001 * 5min);
  EXPECT_TRUE(detectionsIn(out).empty());
}

TEST(ESETProbe, SecurityCenterPropertiesAsRead) {
  ScriptedWmi wmi;
  wmi.objects = {
      FakeWmiObject({{"displayName", wmiText("Windows Defender")},
                     {"productState", wmiI4(0x061100)},
                     {"timestamp", wmiText("Tue, 15 Dec 2026 08:00:00 GMT")}}),
      // productState unreadable: 0; timestamp not text: empty.
      FakeWmiObject({{"displayName", wmiText("ESET Security")},
                     {"timestamp", wmiI4(7)}}),
      // productState not an integer: -1; displayName unreadable: empty.
      FakeWmiObject({{"productState", wmiText("397312")}, {"timestamp", wmiText("z")}}),
  };
  auto products = securityCenterProducts(wmi.fn());
  ASSERT_TRUE(products);
  ASSERT_EQ(products->size(), 3u);
  EXPECT_EQ(wmi.asked, (std::vector<std::pair<std::string, std::string>>{
                           {"root\\SecurityCenter2",
                            "SELECT displayName, productState, timestamp FROM AntiVirusProduct"}}));
  EXPECT_EQ((*products)[0].DisplayName, "Windows Defender");
  EXPECT_EQ((*products)[0].ProductState, 0x061100);
  EXPECT_EQ((*products)[0].Timestamp, "Tue, 15 Dec 2026 08:00:00 GMT");
  EXPECT_EQ((*products)[1].ProductState, 0);
  EXPECT_EQ((*products)[1].Timestamp, "");
  EXPECT_EQ((*products)[2].DisplayName, "");
  EXPECT_EQ((*products)[2].ProductState, -1);
  // The ESET entry with an unreadable state is judged crit.
  auto c = esetStatusCheck(products);
  EXPECT_EQ(c.status, Status::Crit);
  EXPECT_EQ(c.Detail->at("product_state"), "0");

  wmi.fail = Error::New("ConnectServer root\\SecurityCenter2 : 0x8004100e");
  products = securityCenterProducts(wmi.fn());
  ASSERT_FALSE(products);
  EXPECT_EQ(products.error().text(), "ConnectServer root\\SecurityCenter2 : 0x8004100e");
}

}  // namespace
}  // namespace korvid::probes

// korvid-cp backup: a copy taken while reports arrive holds every report
// acknowledged before it began, and korvid-cp serves from it as it is.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/cp_server.h"
#include "e2e/fleet_fixture.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFleetKey = "KST-backup-1";
constexpr const char* kAdmin = "backup-admin";

// Bodies come back as a set, so its size counts distinct bodies and a report stored twice would
// show once. A failed request records a test failure and yields an empty set, so the caller's own
// checks still run.
std::set<std::string> storedBodies(httplib::Client& client, const std::string& machine) {
  std::set<std::string> out;
  auto r = client.Get("/api/v1/reports?machine=" + machine, httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
  if (!r || r->status != 200) return out;
  const nlohmann::json listing = nlohmann::json::parse(r->body);
  for (const auto& rep : listing.at("reports")) out.insert(rep.at("body").get<std::string>());
  return out;
}

// Runs the backup command to its end and returns its exit code, so callers can tell the refusals
// apart. -1 stands for a child that did not start, which also records a failure, or one with no
// exit code within 60 s.
int backup(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KORVID_CP_PATH, "backup"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::Start(argv, dir / "backup.log");
  if (!child) return ADD_FAILURE() << child.error().text(), -1;
  auto code = (*child)->waitExit(60s);
  return code ? *code : -1;
}

TEST(ControlPlaneBackup, ACopyTakenUnderLoadHoldsEveryAcknowledgedReportAndServes) {
  TempDir dir;
  const std::vector<std::string> flags = {"-insecure-http", "-fleet-key", std::string("b=") + kFleetKey,
                                          "-admin-token", kAdmin};
  auto cp = ControlPlaneServer::Start(dir.path(), flags);
  ASSERT_TRUE(cp) << cp.error().text();
  httplib::Client client((*cp)->baseUrl());
  TestMachine m;
  std::string why;
  ASSERT_TRUE(enrollAndReport(client, kFleetKey, m, "backup-host", R"({"n":-1})", why)) << why;

  // Reports keep arriving while the copy is taken.
  std::mutex mu;
  // Guarded by mu, as the load thread appends while the test thread counts and copies.
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop = false;
  // The lambda holds references to locals, and destroying a joinable std::thread ends the process.
  // So no ASSERT, which would return early, may stand between here and the join; the backup's exit
  // code is kept and asserted afterwards.
  std::thread load([&] {
    httplib::Client c((*cp)->baseUrl());
    for (int n = 0; !stop; ++n) {
      // The counter makes each body unique, which the later lookup by body relies on. It starts at
      // 0, clear of the -1 sent at enrolment.
      const std::string body = nlohmann::json{{"n", n}, {"pad", std::string(512, 'x')}}.dump();
      auto r = c.Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body, "application/json");
      if (r && r->status < 300) {
        std::lock_guard lock(mu);
        acknowledged.push_back(body);
      }
    }
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return acknowledged.size();
  };
  // Waits for 50 acknowledged reports, but at most about 4 s (200 times 20 ms).
  for (int i = 0; i < 200 && count() < 50; ++i) std::this_thread::sleep_for(20ms);
  std::vector<std::string> before;
  {
    // Must be taken before the backup starts: these are the reports the copy has to hold. Later
    // ones may or may not be in it.
    std::lock_guard lock(mu);
    before = acknowledged;
  }
  const int code = backup(dir, {"-data", dir / "cp-data", dir / "copy.db"});
  // Read before the load stops, so that growth since the snapshot shows reports were accepted up
  // to the backup's end.
  const size_t during = count();
  stop = true;
  load.join();
  ASSERT_EQ(code, 0) << readFile(dir / "backup.log");
  EXPECT_GT(before.size(), 0u);
  EXPECT_GT(during, before.size()) << "no report arrived while the copy was taken";
  EXPECT_EQ(std::filesystem::status(dir / "copy.db").permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  // The copy has to be complete in one file, since the restore below takes copy.db alone.
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.db-wal"));
  EXPECT_GE(storedBodies(client, m.id).size(), during) << "on the server itself";
  EXPECT_EQ((*cp)->process().stop(), 0);

  // Restored as an operator would: the copy becomes the data folder's database.
  std::filesystem::create_directories(dir / "restored");
  std::filesystem::copy_file(dir / "copy.db", dir / "restored/korvid-cp.db");
  std::vector<std::string> restoredFlags = flags;
  restoredFlags.insert(restoredFlags.end(), {"-data", dir / "restored"});
  auto restored = ControlPlaneServer::Start(dir.path(), restoredFlags);
  ASSERT_TRUE(restored) << restored.error().text();
  httplib::Client rc((*restored)->baseUrl());
  const std::set<std::string> stored = storedBodies(rc, m.id);
  size_t missing = 0;
  // Adds 1 for each body absent from the restored server.
  for (const std::string& body : before) missing += stored.count(body) == 0;
  EXPECT_EQ(missing, 0u) << "of " << before.size() << " acknowledged before the copy began";
  // The machine's key came along: it reports to the restored server.
  const std::string body = R"({"n":"after"})";
  auto r = rc.Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_LT(r->status, 300);
  EXPECT_EQ((*restored)->process().stop(), 0);

  // A copy of a database nobody serves, and the refusals.
  EXPECT_EQ(backup(dir, {"-data", dir / "restored", dir / "again.db"}), 0) << readFile(dir / "backup.log");
  // Exit code 2 answers a wrong number of target files, here none and then two. Code 1 answers a
  // well-formed call that cannot be carried out: a data folder that does not exist, or a target
  // that is the source database itself.
  EXPECT_EQ(backup(dir, {}), 2);
  EXPECT_EQ(backup(dir, {"-data", dir / "restored", dir / "a.db", dir / "b.db"}), 2);
  EXPECT_EQ(backup(dir, {"-data", dir / "nowhere", dir / "c.db"}), 1);
  EXPECT_EQ(backup(dir, {"-data", dir / "restored", dir / "restored/korvid-cp.db"}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "c.db"));
}

}  // namespace
}  // namespace korvid::e2e

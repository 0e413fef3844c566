// What keeps korvid-cp's database bounded: retention, one inventory per
// version, and the signatures it remembers across a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/instant.h"
#include "base/json_read.h"
#include "inventory_part.h"
#include "retention.h"
#include "storage.h"
#include "test_database.h"

namespace korvid::cp {
namespace {

using korvid::testing::TestDatabase;

// The fixtures hold no state. A test builds its own TestDatabase from GetParam(), because some
// need a fresh database per case and others several handles on one.
class Retention : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(Retention);
class InventoryStorage : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(InventoryStorage);
class ReplayMemory : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(ReplayMemory);

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kNowMs = 1'797'325'200'000;  // 2026-12-15T09:00:00Z

// Nanoseconds since the epoch still fit: kNowMs times 1,000,000 is about 1.8e18, and int64_t
// reaches about 9.2e18.
std::string at(int64_t ms) { return Instant::fromUnixNanos(ms * 1'000'000).utc().rfc3339(); }

// ADD_FAILURE records the error without stopping the test, so a failed open comes back as null and
// the caller has to assert on the pointer before using it.
std::unique_ptr<Storage> openIn(const TestDatabase& db) {
  auto s = db.open();
  if (!s) ADD_FAILURE() << s.error().text();
  return s ? std::move(*s) : nullptr;
}

// Reports of m1 at the given ages (days, oldest first) and one of m2 long ago.
void seed(Storage& s, const std::vector<int64_t>& agesDays) {
  ASSERT_FALSE(s.addMachine({"m1", "f", "one", {}, at(kNowMs)}));
  ASSERT_FALSE(s.addMachine({"m2", "f", "two", {}, at(kNowMs)}));
  for (int64_t age : agesDays) {
    ReportRow r{0, at(kNowMs - age * kDayMs), "m1", "f", "krv1", 204, "{\"age\":" + std::to_string(age) + "}"};
    ReportSummary sum;
    sum.receivedMs = kNowMs - age * kDayMs;
    ASSERT_TRUE(s.addReport(r, &sum));
  }
  ASSERT_TRUE(s.addReport({0, at(kNowMs - 400 * kDayMs), "m2", "f", "krv1", 204, "{\"age\":400}"}));
}

std::vector<std::string> bodiesOf(Storage& s, const std::string& machine) {
  std::vector<std::string> out;
  auto rows = s.reports(machine);
  if (!rows) ADD_FAILURE() << rows.error().text();
  if (rows)
    for (const auto& r : *rows) out.push_back(r.body);
  return out;
}

TEST_P(Retention, PrunesByAgeAndCountButKeepsEachMachinesLatest) {
  struct Case {
    const char* name;
    RetentionPolicy policy;
    std::vector<std::string> m1Left;
    int64_t pruned;
  } cases[] = {
      {"30 days", {30 * kDayMs, 0}, {"{\"age\":29}", "{\"age\":1}", "{\"age\":0}"}, 2},
      {"30 days, 2 a machine", {30 * kDayMs, 2}, {"{\"age\":1}", "{\"age\":0}"}, 3},
      {"no age bound, 1 a machine", {0, 1}, {"{\"age\":0}"}, 4},
      {"nothing bounded", {0, 0}, {"{\"age\":90}", "{\"age\":31}", "{\"age\":29}", "{\"age\":1}", "{\"age\":0}"}, 0},
  };
  // A bound of 0 is off. With 30 days, ages 90 and 31 go, so 2 are pruned; adding 2 a machine also
  // drops 29, making 3; 1 a machine with no age bound leaves only age 0, making 4. The 400-day
  // report of m2 is its machine's latest, so it stays and is not counted. Pruning deletes rows,
  // hence a fresh database for each case.
  for (const auto& c : cases) {
    TestDatabase db(GetParam());
    auto s = openIn(db);
    ASSERT_TRUE(s);
    seed(*s, {90, 31, 29, 1, 0});
    auto pruned = s->prune(c.policy, kNowMs);
    ASSERT_TRUE(pruned) << c.name << ": " << pruned.error().text();
    EXPECT_EQ(*pruned, c.pruned) << c.name;
    EXPECT_EQ(bodiesOf(*s, "m1"), c.m1Left) << c.name;
    // A machine silent for long keeps its last word on the fleet page.
    EXPECT_EQ(bodiesOf(*s, "m2").size(), 1u) << c.name;
    auto fleet = s->fleet();
    ASSERT_TRUE(fleet);
    for (const auto& row : *fleet)
      if (row.machine.id == "m1") {
        EXPECT_TRUE(row.last) << c.name;
      }
  }
}

TEST_P(Retention, RunsInTheBackgroundAndStopsWhenAsked) {
  TestDatabase db(GetParam());
  auto s = openIn(db);
  ASSERT_TRUE(s);
  seed(*s, {90, 0});
  auto started = std::chrono::steady_clock::now();
  {
    // An hour between runs: only the first runs, and stopping does not wait for the next.
    RetentionTask task(*s, {30 * kDayMs, 0}, std::chrono::hours(1), defaultLogger(), [] { return kNowMs; });
    // The ten-second limit turns a task that never runs into a failed expectation below instead of
    // a hang.
    while (task.runs() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(task.runs(), 1);
  }
  // Leaving the block destroyed the task. The clock started before it was built, so this bound
  // covers both the first run and the stop; a destructor that slept out the hour would break it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(bodiesOf(*s, "m1"), std::vector<std::string>{"{\"age\":0}"});
}

// The inventory text goes in verbatim with members on both sides of it, so a stored report reads
// back equal only if the inventory is put back at its exact place. The number keeps otherwise
// equal reports apart.
std::string reportWith(const std::string& inventory, int n) {
  return R"({"agent":"korvid","n":)" + std::to_string(n) + R"(,"inventory":)" + inventory + R"(,"checks":null})";
}

TEST_P(InventoryStorage, OneInventoryIsStoredOncePerVersionAndReportsReadBackWhole) {
  TestDatabase db(GetParam());
  auto s = openIn(db);
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->addMachine({"m1", "f", "one", {}, at(kNowMs)}));
  const std::string v1 = R"({"source":"apache","version":"00000000000000a1","sites":[{"name":"a.example"}]})";
  const std::string v2 = R"({"source":"apache","version":"00000000000000a2","sites":[{"name":"b.example"}]})";
  // The same version with other bytes (a scan time that moved) is kept whole.
  const std::string v1Later = R"({"source":"apache","version":"00000000000000a1","sites":[{"name":"a.example"}],)"
                              R"("scanned_at":"later"})";
  std::vector<std::string> sent;
  for (const std::string& inv : {v1, v1, v1, v2, v1Later, v1}) {
    sent.push_back(reportWith(inv, static_cast<int>(sent.size())));
    auto parsed = parseJson(sent.back());
    ASSERT_TRUE(parsed);
    ReportRow r{0, at(kNowMs), "m1", "f", "krv1", 204, sent.back()};
    r.inventory = inventoryPart(r.body, *parsed);
    ASSERT_TRUE(r.inventory);
    ASSERT_TRUE(s->addReport(r));
  }
  // Six reports carry two versions, ending in a1 and a2. The later scan has version a1 with
  // different bytes and adds nothing to this count, yet its report must still read back with those
  // bytes.
  EXPECT_EQ(s->inventoryCount().value(), 2);
  EXPECT_EQ(bodiesOf(*s, "m1"), sent);
  auto latest = s->latestReport("m1");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->body, sent.back());

  // Pruned with the last report that held it, not before.
  ASSERT_TRUE(s->prune({0, 1}, kNowMs));
  // The one report left is the sixth, which holds v1, so a2 goes and a1 stays.
  EXPECT_EQ(s->inventoryCount().value(), 1);
  EXPECT_EQ(bodiesOf(*s, "m1"), std::vector<std::string>{sent.back()});
}

TEST(InventoryPart, OnlyAnInventoryObjectWithAVersionIsSetApart) {
  for (std::string body : {R"({"inventory":null})", R"({"inventory":{"sites":[]}})", R"({"inventory":{"version":""}})",
                           R"({"inventory":[1]})", R"({"checks":[]})"}) {
    auto parsed = parseJson(body);
    ASSERT_TRUE(parsed) << body;
    EXPECT_FALSE(inventoryPart(body, *parsed)) << body;
  }
  // The part runs from brace to brace, without the spaces around the value.
  const std::string body = R"({"a":{"version":"v"}, "inventory" : {"version":"v"} })";
  auto part = inventoryPart(body, *parseJson(body));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->version, "v");
  EXPECT_EQ(body.substr(part->at, part->length), R"({"version":"v"})");
}

TEST_P(ReplayMemory, ASignatureIsRefusedUntilItsTimeIsPastAlsoAfterReopening) {
  TestDatabase db(GetParam());
  const std::string sig(64, 'x');
  // Tells whether the report was stored. The one refusal it accepts is a used signature; another
  // error fails the test even where the caller expects false. The signature is the same in each
  // call, so only the machine and the times differ.
  auto add = [&](Storage& s, const std::string& machine, int64_t expiresMs, int64_t nowMs) {
    ReportRow r;
    r.machine = machine;
    r.body = "{}";
    const SignatureUse use{machine, sig, expiresMs, nowMs};
    auto id = s.addReport(r, nullptr, &use);
    if (!id) {
      EXPECT_TRUE(is(id.error(), ErrSignatureUsed())) << id.error().text();
      return false;
    }
    return true;
  };
  {
    auto s = openIn(db);
    ASSERT_TRUE(s);
    EXPECT_TRUE(add(*s, "m1", kNowMs + 300'000, kNowMs));
    EXPECT_FALSE(add(*s, "m1", kNowMs + 300'000, kNowMs + 1));
    EXPECT_TRUE(add(*s, "m2", kNowMs + 300'000, kNowMs));  // another machine's
    EXPECT_EQ(s->reports("m1")->size(), 1u);                // the replay stored nothing
  }
  // The first handle is gone with its block, so the refusal below has to rest on what the database
  // kept. Expiry was set 300,000 ms after kNowMs: 2 ms in, the signature is still held, and at
  // 300,001 ms it can be used again.
  auto s = openIn(db);
  ASSERT_TRUE(s);
  EXPECT_FALSE(add(*s, "m1", kNowMs + 300'000, kNowMs + 2));
  // Past its window it is forgotten (the time check refuses it by then anyway).
  EXPECT_TRUE(add(*s, "m1", kNowMs + 900'000, kNowMs + 300'001));
}

// Reports arriving together share a commit; one refused within the batch
// (a replayed signature) leaves the others stored. Half the senders go to a
// second node on the same database.
TEST_P(ReplayMemory, ConcurrentReportsAreEachStoredOnceAndOneReplayLosesAlone) {
  TestDatabase db(GetParam());
  auto s = openIn(db);
  auto other = openIn(db);
  ASSERT_TRUE(s && other);
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> shared = 0, stored = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread also offers one signature that all of them share.
        const bool replayable = i == kEach / 2;
        // A thread's own signature, such as 3-17, is far shorter than 64 characters, so it cannot
        // collide with the shared one.
        const std::string sig = replayable ? std::string(64, 's') : std::to_string(t) + "-" + std::to_string(i);
        ReportRow r;
        r.machine = "m";
        r.body = "{\"n\":" + std::to_string(i) + "}";
        const SignatureUse use{"m", sig, kNowMs + 300'000, kNowMs};
        // Odd threads write through the second handle, so what one handle remembers by itself is
        // not enough to catch the replay.
        auto id = (t % 2 ? other : s)->addReport(r, nullptr, &use);
        if (id) {
          (replayable ? shared : stored)++;
        } else {
          EXPECT_TRUE(replayable && is(id.error(), ErrSignatureUsed())) << id.error().text();
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared, 1);
  // Each of the 8 threads offers 39 signatures of its own, 312 in all; the shared one, accepted
  // once out of 8 offers, brings the rows to 313.
  EXPECT_EQ(stored, kThreads * (kEach - 1));
  EXPECT_EQ(s->reports("m")->size(), static_cast<size_t>(kThreads * (kEach - 1) + 1));
}

}  // namespace
}  // namespace korvid::cp

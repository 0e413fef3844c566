#include "agent/inventory_tracker.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/files/files.h"

namespace korvid::agent {
namespace {

const Instant t0 = Instant::fromUnixNanos(1'700'000'000'000'000'000);
const ContextPtr bg = Context::background();

// A monotonic clock that the test moves.
struct FakeClock {
  SteadyTime now{};
  inventoryTracker::Clock fn() {
    return [this] { return now; };
  }
};

inventory::Inventory inv(const std::string& version) {
  inventory::Inventory i;
  i.Source = "apache";
  i.Version = version;
  return i;
}

struct Scripted {
  std::deque<Result<inventory::Inventory>> answers;
  inventoryTracker::Scanner scanner() {
    return [this](const ContextPtr&, const std::string& root, const Instant&) {
      EXPECT_EQ(root, "/etc/apache2");
      auto a = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return a;
    };
  }
};

TEST(InventoryTracker, AttachesChangesAndHourlyResendsOnly) {
  Scripted s{{inv("a"), inv("a"), inv("a"), inv("b")}};
  FakeClock clock;
  inventoryTracker t(Logger(), "/etc/apache2", s.scanner(), clock.fn());
  auto first = t.pending(bg, t0);
  ASSERT_TRUE(first);
  t.sent(*first, t0);
  clock.now += 59min;
  EXPECT_FALSE(t.pending(bg, t0 + 59min));
  clock.now += 1min;
  auto hourly = t.pending(bg, t0 + 60min);
  ASSERT_TRUE(hourly);
  t.sent(*hourly, t0 + 60min);
  clock.now += 1min;
  auto changed = t.pending(bg, t0 + 61min);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Version, "b");
}

// The hour is counted on the monotonic clock: a wall clock set back a day
// neither holds the resend back nor, set forward, brings it early.
TEST(InventoryTracker, HourlyResendFollowsTheMonotonicClock) {
  Scripted s{{inv("a")}};
  FakeClock clock;
  inventoryTracker t(Logger(), "/etc/apache2", s.scanner(), clock.fn());
  t.sent(*t.pending(bg, t0), t0);
  clock.now += 30min;
  EXPECT_FALSE(t.pending(bg, t0 + 48h));
  clock.now += 30min;
  EXPECT_TRUE(t.pending(bg, t0 - 24h));
}

TEST(InventoryTracker, CancelledScanIsNeitherLoggedNorKeptAsAnError) {
  auto sink = std::make_shared<MemorySink>();
  Scripted s{{inv("a"), Error(ErrCanceled())}};
  inventoryTracker t(Logger(sink), "/etc/apache2", s.scanner());
  EXPECT_TRUE(t.pending(bg, t0));
  ContextPtr stopping = Context::withCancel(bg);
  stopping->cancel();
  EXPECT_FALSE(t.pending(stopping, t0));
  EXPECT_TRUE(sink->records().empty());
}

TEST(InventoryTracker, UnsentInventoryGoesOutAgain) {
  Scripted s{{inv("a")}};
  inventoryTracker t(Logger(), "/etc/apache2", s.scanner());
  EXPECT_TRUE(t.pending(bg, t0));
  EXPECT_TRUE(t.pending(bg, t0 + 5s));  // the first report failed: nothing was marked sent
}

TEST(InventoryTracker, MissingTreeIsSilentAndOtherErrorsAreLoggedOncePerText) {
  auto sink = std::make_shared<MemorySink>();
  Error missing = wrapf("apache2.conf : ", platform::ErrNotExist());
  Scripted s{{missing, Error::New("accès refusé"), Error::New("accès refusé"), Error::New("autre"),
              inv("a"), Error::New("autre")}};
  inventoryTracker t(Logger(sink), "/etc/apache2", s.scanner());
  EXPECT_FALSE(t.pending(bg, t0));
  EXPECT_TRUE(sink->records().empty());
  EXPECT_FALSE(t.pending(bg, t0));
  EXPECT_FALSE(t.pending(bg, t0));
  EXPECT_FALSE(t.pending(bg, t0));
  EXPECT_TRUE(t.pending(bg, t0));  // success clears the memory of the last error…
  auto kept = t.pending(bg, t0);   // …and a scan error keeps the last good inventory
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Version, "a");
  std::vector<std::string> logged;
  for (const auto& r : sink->records()) {
    EXPECT_EQ(r.msg, "inventaire des sites illisible");
    logged.push_back(r.attrs.at(0).value);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"accès refusé", "autre", "autre"}));
}

}  // namespace
}  // namespace korvid::agent

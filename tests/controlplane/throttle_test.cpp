#include "throttle.h"

#include <gtest/gtest.h>

namespace korvid::cp {
namespace {

using namespace std::chrono_literals;

TEST(FailureThrottle, WaitsGrowPastTheFreeFailuresPerAddressAndCredential) {
  FailureThrottle t({3, 1000ms, 8000ms, 900'000ms, 100});
  const auto t0 = FailureThrottle::Clock::time_point{} + 1h;
  auto now = t0;
  std::vector<bool> burstStarts;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.waitSeconds("10.0.0.1", "admin token", now), 0) << i;
    burstStarts.push_back(t.failed("10.0.0.1", "admin token", now));
  }
  EXPECT_EQ(burstStarts, std::vector<bool>(3, false));
  // The fourth failure starts a wait of 1 s, the fifth 2 s, then 4, then the 8 s cap.
  for (int64_t want : {1, 2, 4, 8, 8}) {
    EXPECT_TRUE(t.failed("10.0.0.1", "admin token", now));
    EXPECT_EQ(t.waitSeconds("10.0.0.1", "admin token", now), want);
    EXPECT_EQ(t.waitSeconds("10.0.0.1", "admin token", now + std::chrono::seconds(want) - 1ms), 1);
    // Another address, another credential: untouched.
    EXPECT_EQ(t.waitSeconds("10.0.0.2", "admin token", now), 0);
    EXPECT_EQ(t.waitSeconds("10.0.0.1", "fleet key", now), 0);
    now += std::chrono::seconds(want);
    EXPECT_EQ(t.waitSeconds("10.0.0.1", "admin token", now), 0);
  }
  // A good credential clears the record.
  t.succeeded("10.0.0.1", "admin token");
  EXPECT_FALSE(t.failed("10.0.0.1", "admin token", now));
  EXPECT_EQ(t.waitSeconds("10.0.0.1", "admin token", now), 0);
}

TEST(FailureThrottle, QuietAddressesAreForgottenAndTheTableKeepsItsBound) {
  FailureThrottle t({1, 1000ms, 8000ms, 60'000ms, 4});
  const auto t0 = FailureThrottle::Clock::time_point{} + 1h;
  t.failed("a", "k", t0);
  t.failed("a", "k", t0);
  EXPECT_EQ(t.waitSeconds("a", "k", t0), 1);
  // After the quiet time a failure counts as a first one again.
  EXPECT_FALSE(t.failed("a", "k", t0 + 61s));
  // Many addresses: the table stays within its bound and the newest are tracked.
  for (int i = 0; i < 100; ++i) {
    t.failed("x" + std::to_string(i), "k", t0 + 62s + std::chrono::milliseconds(i));
    t.failed("x" + std::to_string(i), "k", t0 + 62s + std::chrono::milliseconds(i));
  }
  EXPECT_GT(t.waitSeconds("x99", "k", t0 + 62s + 100ms), 0);
  EXPECT_EQ(t.waitSeconds("x0", "k", t0 + 62s + 100ms), 0);
}

}  // namespace
}  // namespace korvid::cp

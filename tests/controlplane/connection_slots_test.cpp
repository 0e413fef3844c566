// Who gives way when korvid-cp's connection slots are all taken.
#include <gtest/gtest.h>

#include <vector>

#include "connection_slots.h"

namespace korvid::cp {
namespace {

using State = ConnectionSlots::State;
using namespace std::chrono_literals;

TEST(ConnectionSlots, EachAddressHoldsItsShare) {
  ConnectionSlots slots(100, 2);
  const auto t = ConnectionSlots::Clock::now();
  auto a1 = slots.admit("10.0.0.1", t), a2 = slots.admit("10.0.0.1", t);
  ASSERT_TRUE(a1.admitted && a2.admitted);
  EXPECT_FALSE(slots.admit("10.0.0.1", t).admitted);
  EXPECT_TRUE(slots.admit("10.0.0.2", t).admitted);
  // A connection that ended gives its address's share back.
  slots.release(a1.id);
  slots.release(a1.id);
  EXPECT_TRUE(slots.admit("10.0.0.1", t).admitted);
  EXPECT_FALSE(slots.admit("10.0.0.1", t).admitted);
  EXPECT_EQ(slots.held(), 3u);
}

TEST(ConnectionSlots, ABalancersConnectionsCountForTheClientsItNames) {
  ConnectionSlots slots(100, 2);
  const auto t = ConnectionSlots::Clock::now();
  std::vector<uint64_t> carried;
  for (int i = 0; i < 5; ++i) {
    auto a = slots.admit("10.0.0.9", t, /*capped=*/false);
    ASSERT_TRUE(a.admitted) << i;
    carried.push_back(a.id);
  }
  EXPECT_FALSE(slots.admit("10.0.0.9", t).admitted) << "the balancer's own connections are bounded as anyone's";
  EXPECT_TRUE(slots.reassign(carried[0], "203.0.113.7"));
  EXPECT_TRUE(slots.reassign(carried[1], "203.0.113.7"));
  EXPECT_FALSE(slots.reassign(carried[2], "203.0.113.7")) << "past the client's share";
  EXPECT_FALSE(slots.admit("203.0.113.7", t).admitted);
  EXPECT_TRUE(slots.reassign(carried[2], "203.0.113.8"));
  slots.release(carried[0]);
  EXPECT_TRUE(slots.admit("203.0.113.7", t).admitted);
  EXPECT_FALSE(slots.reassign(999, "203.0.113.9")) << "a slot that is gone";
}

TEST(ConnectionSlots, WhenFullTheLongestWaitingGoesFirstThenTheOldestSilent) {
  const auto t0 = ConnectionSlots::Clock::now();
  ConnectionSlots slots(4, 10);
  auto silentOld = slots.admit("a", t0);
  auto keptLong = slots.admit("b", t0 + 1s);
  auto keptShort = slots.admit("c", t0 + 2s);
  auto working = slots.admit("d", t0 + 3s);
  slots.set(keptLong.id, State::Working, t0 + 4s);
  slots.set(keptShort.id, State::Working, t0 + 4s);
  slots.set(working.id, State::Working, t0 + 4s);
  // Answered: the one answered first has waited longest for its next request.
  slots.set(keptLong.id, State::Waiting, t0 + 5s);
  slots.set(keptShort.id, State::Waiting, t0 + 6s);

  struct Step {
    const char* address;
    uint64_t evicted;
  } steps[] = {
      {"e", keptLong.id},
      {"f", keptShort.id},
      {"g", silentOld.id},
  };
  uint64_t newcomer = 0;
  for (const Step& s : steps) {
    auto a = slots.admit(s.address, t0 + 10s);
    ASSERT_TRUE(a.admitted) << s.address;
    EXPECT_EQ(a.evicted, s.evicted) << s.address;
    EXPECT_EQ(slots.held(), 4u);
    newcomer = a.id;
    slots.set(a.id, State::Working, t0 + 10s);
  }
  // Everyone at work: a newcomer is turned away, nobody is pushed out.
  auto refused = slots.admit("h", t0 + 11s);
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.evicted, 0u);
  // A newcomer that got a slot is silent until it sends, and may give way too.
  slots.release(newcomer);
  auto silentNew = slots.admit("i", t0 + 12s);
  ASSERT_TRUE(silentNew.admitted);
  EXPECT_EQ(slots.admit("j", t0 + 13s).evicted, silentNew.id);
  // An evicted connection's own release later changes nothing.
  slots.release(keptLong.id);
  EXPECT_EQ(slots.held(), 4u);
}

}  // namespace
}  // namespace korvid::cp

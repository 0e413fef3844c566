// korvid-cp's enrolment decision: a repeated enrolment (same host, same key)
// gets its identifier back; another key for a known host is refused.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "storage.h"
#include "test_database.h"

namespace korvid::cp {
namespace {

using testing::TestDatabase;

class EnrolmentStorage : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(EnrolmentStorage);

TEST_P(EnrolmentStorage, SameHostAndKeyGetsTheSameIdentifierAnotherKeyIsRefused) {
  TestDatabase db(GetParam());
  auto s = db.open();
  ASSERT_TRUE(s) << s.error().text();
  PublicKey a{}, b{};
  a.fill(0xE1);  // bytes past 0x7F: compared as bytes, not as signed chars
  b.fill(2);
  struct Step {
    MachineRow row;
    std::string want;  // the identifier given, or "" for ErrHostEnrolled
  } steps[] = {
      {{"m1", "f", "srv01", a, "t"}, "m1"},
      {{"m2", "f", "srv01", a, "t"}, "m1"},  // the answer was lost: asked again
      {{"m3", "f", "srv01", b, "t"}, ""},    // another machine claiming the name
      {{"m4", "g", "srv01", b, "t"}, "m4"},  // another fleet
      // No host name (the enrolment handler refuses it first): no claim on any.
      {{"m5", "f", "", a, "t"}, "m5"},
      {{"m6", "f", "", a, "t"}, "m6"},
      {{"m7", "f", "", b, "t"}, "m7"},
  };
  for (const Step& st : steps) {
    Result<std::string> id = (*s)->enrolMachine(st.row);
    if (st.want.empty()) {
      ASSERT_FALSE(id) << st.row.id;
      EXPECT_TRUE(is(id.error(), ErrHostEnrolled())) << id.error().text();
    } else {
      ASSERT_TRUE(id) << st.row.id << ": " << id.error().text();
      EXPECT_EQ(*id, st.want) << st.row.id;
    }
  }
  auto all = (*s)->machines();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
}

// Two nodes on one database, each enrolling the same names at once: one
// machine per name, whichever node won; the same key asked again everywhere
// gets that machine's identifier.
TEST_P(EnrolmentStorage, NodesEnrollingOneNameAtOnceMakeOneMachine) {
  TestDatabase db(GetParam());
  auto a = db.open();
  auto b = db.open();
  ASSERT_TRUE(a && b) << (a ? b.error().text() : a.error().text());
  constexpr int kNames = 10;
  PublicKey key{};
  key.fill(7);
  std::vector<std::string> ids[2];
  auto enrolAll = [&](Storage& s, int node) {
    for (int n = 0; n < kNames; ++n) {
      MachineRow m{"n" + std::to_string(node) + "-" + std::to_string(n), "f", "srv" + std::to_string(n), key, "t"};
      auto id = s.enrolMachine(m);
      ids[node].push_back(id ? *id : "error: " + id.error().text());
    }
  };
  std::thread first(enrolAll, std::ref(**a), 0), second(enrolAll, std::ref(**b), 1);
  first.join();
  second.join();
  EXPECT_EQ(ids[0], ids[1]);
  auto all = (*a)->machines();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<size_t>(kNames));
}

}  // namespace
}  // namespace korvid::cp

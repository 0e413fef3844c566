// korvid-cp's enrolment decision: a repeated enrolment (same host, same key)
// gets its identifier back; another key for a known host is refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "storage.h"

namespace korvid::cp {
namespace {

TEST(EnrolmentStorage, SameHostAndKeyGetsTheSameIdentifierAnotherKeyIsRefused) {
  char pattern[] = "/tmp/korvid-enrol-storage-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  auto s = Storage::Open(dir + "/korvid-cp.db");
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvid::cp

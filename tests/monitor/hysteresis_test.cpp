/*
 * Pins down how a crit result is lowered to warn until K of them have come in a row for the same
 * check ID. Each test drives one Hysteresis object through a series of calls, and every expected
 * status depends on the streak left by the calls before it, so the order of lines matters. Filter
 * applies the same rule to a whole list, taking the immediate flag from each check's details.
 */
#include "monitor/hysteresis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvid::monitor {
namespace {

using S = Status;

// The streak lives in h, not here: a second call with the same id would carry on from the first.
std::vector<S> feed(Hysteresis& h, const std::string& id, const std::vector<S>& in) {
  std::vector<S> out;
  for (S s : in) out.push_back(h.Apply(id, s, false));
  return out;
}

TEST(Hysteresis, CritNeedsKResultsInARow) {
  struct Case {
    int k;
    std::vector<S> in, want;
  } cases[] = {
      {3,
       {S::Crit, S::Crit, S::OK, S::Crit, S::Crit, S::Crit},
       {S::Warn, S::Warn, S::OK, S::Warn, S::Warn, S::Crit}},
      {3,
       {S::Crit, S::Crit, S::Crit, S::Crit, S::Crit},
       {S::Warn, S::Warn, S::Crit, S::Crit, S::Crit}},
      // Warn and unknown pass unchanged and start the count again.
      {3,
       {S::Crit, S::Crit, S::Warn, S::Crit, S::Crit, S::Unknown, S::Crit},
       {S::Warn, S::Warn, S::Warn, S::Warn, S::Warn, S::Unknown, S::Warn}},
      {1, {S::Crit, S::OK, S::Crit}, {S::Crit, S::OK, S::Crit}},
      {0, {S::Crit, S::Crit}, {S::Crit, S::Crit}},
      {-1, {S::Crit}, {S::Crit}},
      {2, {S::OK, S::Unknown, S::Warn}, {S::OK, S::Unknown, S::Warn}},
  };
  for (const auto& c : cases) {
    // A new object for each row, because all rows use the ID "cpu" and a leftover streak would
    // shift the next row's results.
    auto h = NewHysteresis(c.k);
    EXPECT_EQ(feed(*h, "cpu", c.in), c.want) << "K=" << c.k;
  }
}

TEST(Hysteresis, KIsAtLeastOne) {
  EXPECT_EQ(NewHysteresis(0)->K, 1);
  EXPECT_EQ(NewHysteresis(-5)->K, 1);
  EXPECT_EQ(NewHysteresis(4)->K, 4);
}

TEST(Hysteresis, StreaksAreKeptPerCheck) {
  auto h = NewHysteresis(2);
  EXPECT_EQ(h->Apply("disk:C:", S::Crit, false), S::Warn);
  EXPECT_EQ(h->Apply("disk:D:", S::Crit, false), S::Warn);
  // OK clears D's streak alone. C's next crit is its second of 2 and passes, while D's counts as
  // the first again and is lowered.
  EXPECT_EQ(h->Apply("disk:D:", S::OK, false), S::OK);
  EXPECT_EQ(h->Apply("disk:C:", S::Crit, false), S::Crit);
  EXPECT_EQ(h->Apply("disk:D:", S::Crit, false), S::Warn);
}

TEST(Hysteresis, ImmediateCritPassesAtOnceAndStaysCrit) {
  auto h = NewHysteresis(3);
  EXPECT_EQ(h->Apply("svc", S::Crit, true), S::Crit);
  // Counted plainly this would be crit 2 of 3 and come out as warn; the immediate one before it
  // has already filled the streak, which lasts until the OK.
  EXPECT_EQ(h->Apply("svc", S::Crit, false), S::Crit);
  EXPECT_EQ(h->Apply("svc", S::Crit, false), S::Crit);
  EXPECT_EQ(h->Apply("svc", S::OK, false), S::OK);
  EXPECT_EQ(h->Apply("svc", S::Crit, false), S::Warn);
  // The mark never raises anything.
  EXPECT_EQ(h->Apply("svc", S::Warn, true), S::Warn);
}

TEST(Hysteresis, FilterReadsTheExactMarkAndChangesTheListInPlace) {
  auto h = NewHysteresis(3);
  std::vector<Check> list = {
      immediate(mkCheck("a", "t", S::Crit, "")),
      with(mkCheck("b", "t", S::Crit, ""), "immediate", "TRUE"),
      with(mkCheck("c", "t", S::Crit, ""), "immediate", "1"),
      mkCheck("d", "t", S::Warn, ""),
  };
  // Only the exact text "true" lets a first crit through; "TRUE" and "1" are lowered like an
  // unmarked one.
  std::vector<Check>& same = h->Filter(list);
  EXPECT_EQ(&same, &list);
  EXPECT_EQ(list[0].status, S::Crit);
  EXPECT_EQ(list[1].status, S::Warn);
  EXPECT_EQ(list[2].status, S::Warn);
  EXPECT_EQ(list[3].status, S::Warn);
}

TEST(Immediate, SetsTheMarkBesideExistingDetails) {
  Check fresh = immediate(mkCheck("a", "t", S::Crit, ""));
  EXPECT_EQ(fresh.Detail, (DetailMap{{"immediate", "true"}}));
  EXPECT_TRUE(isImmediate(fresh));

  Check kept = immediate(with(mkCheck("a", "t", S::Crit, ""), "cause", "x"));
  EXPECT_EQ(kept.Detail, (DetailMap{{"cause", "x"}, {"immediate", "true"}}));
  EXPECT_FALSE(isImmediate(mkCheck("a", "t", S::Crit, "")));
}

}  // namespace
}  // namespace korvid::monitor

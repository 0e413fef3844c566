/*
 * Exercises the filter that turns a list of disabled-ID patterns into yes/no answers for probes
 * and checks and into a shortened check list, comparing the surviving IDs in sequence so that a
 * lost or reordered check shows.
 */
#include "monitor/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvid::monitor {
namespace {

std::vector<std::string> ids(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.ID);
  return out;
}

Check named(std::string id) { return mkCheck(std::move(id), "t", Status::OK, ""); }

TEST(NewFilter, TrimsAndDropsBlankEntries) {
  Filter f = NewFilter({" apache ", "", "\t \n", "inode:*"});
  EXPECT_EQ(f.Disabled(), (std::vector<std::string>{"apache", "inode:*"}));
}

TEST(Filter, PatternsStopProbesAndDropChecks) {
  // "disk:?:" wants exactly one character between the colons, so it stops disk:C: but not the bare
  // disk. "cpu" has no wildcard and leaves cpu:0 alone.
  Filter f = NewFilter({"cpu", "disk:?:", "inode:*"});
  struct Case {
    std::string id;
    bool enabled;
  } cases[] = {
      {"cpu", false},     {"cpu:0", true},  {"disk:C:", false}, {"disk", true},
      {"inode:/", false}, {"inodes", true}, {"mem", true},      {"CPU", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.ProbeEnabled(c.id), c.enabled) << c.id;
    EXPECT_EQ(f.CheckEnabled(c.id), c.enabled) << c.id;
  }
}

TEST(Filter, ApplyKeepsTheOtherChecksInOrder) {
  Filter f = NewFilter({"disk:*"});
  auto out = f.Apply({named("mem"), named("disk:C:"), named("cpu"), named("disk:D:"), named("up")});
  EXPECT_EQ(ids(out), (std::vector<std::string>{"mem", "cpu", "up"}));
}

TEST(Filter, WithoutPatternsApplyReturnsTheListUnchanged) {
  // The repeated "b" and the unsorted order would show up if Apply removed duplicates or sorted.
  std::vector<Check> in = {named("b"), named("a"), named("b")};
  in[1].status = Status::Crit;
  in[1] = with(in[1], "k", "v");
  auto out = Filter().Apply(in);
  ASSERT_EQ(ids(out), ids(in));
  EXPECT_EQ(out[1].status, Status::Crit);
  EXPECT_EQ(out[1].Detail, in[1].Detail);
  EXPECT_TRUE(NewFilter({" ", ""}).Apply({}).empty());
}

}  // namespace
}  // namespace korvid::monitor

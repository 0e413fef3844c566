// A descendant that left the program's process group escapes the kill; the
// runner still returns once the grace period after the program's end is over.
#include <gtest/gtest.h>

#include <chrono>

#include "child_process_support.h"
#include "platform/process/child_process.h"

namespace korvid::platform {
namespace {

TEST(ChildProcessHost, OutputHeldByAnEscapedDescendantIsGivenUpAfterGrace) {
  ChildCommand cmd;
  cmd.program = korvid::testing::childHelperPath();
  cmd.args = {"escape"};
  cmd.grace = 1s;
  auto start = std::chrono::steady_clock::now();
  auto r = runProcess(Context::background(), cmd);
  auto took = std::chrono::steady_clock::now() - start;
  int64_t escapee = std::atoll(r.out.c_str());
  if (escapee > 0) korvid::testing::killProcess(escapee);

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.error.text(), "sortie de « " + cmd.program + " » toujours ouverte 1s après la fin du processus");
  EXPECT_GT(escapee, 0);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);  // the escapee holds the output for 20 s
}

}  // namespace
}  // namespace korvid::platform

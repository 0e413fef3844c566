#include "agent/repeated_failure.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "state/state.h"
#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

// The state file's flush on a folder that cannot take it, as on a full disk:
// its error must read the same at every attempt, or "once" would be every time.
TEST(RepeatedFailure, FailingFlushLoggedOnceUntilItSucceeds) {
  testing::ScratchDir dir;
  const std::string folder = dir.path("state");
  Result<state::StatePtr> st = state::OpenState(folder + "/korvid.json");
  ASSERT_TRUE(st);
  auto breakFolder = [&] {
    std::filesystem::remove_all(folder);
    testing::writeBytes(folder, "not a folder");
  };
  auto mendFolder = [&] {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  };
  RepeatedFailure gate;
  std::vector<std::string> logged;
  Instant now = Instant::now();
  auto report = [&] {  // what the loop does after each report
    (*st)->Put("config", std::string("v") + std::to_string(logged.size()));
    now = now + std::chrono::hours(1);
    if (Error e = (*st)->Flush(false, now)) {
      if (gate.fresh(e)) logged.push_back(e.text());
    } else {
      gate.cleared();
    }
  };

  breakFolder();
  report();
  report();
  report();
  EXPECT_EQ(logged.size(), 1u);
  mendFolder();
  report();
  EXPECT_EQ(logged.size(), 1u);
  breakFolder();
  report();
  report();
  ASSERT_EQ(logged.size(), 2u) << "a failure after a success is news again";

  RepeatedFailure texts;
  EXPECT_TRUE(texts.fresh(Error::New("disque plein")));
  EXPECT_FALSE(texts.fresh(Error::New("disque plein")));
  EXPECT_TRUE(texts.fresh(Error::New("accès refusé"))) << "another text is logged";
}

}  // namespace
}  // namespace korvid::agent

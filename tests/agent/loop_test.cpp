#include "agent/loop.h"

#include <gtest/gtest.h>

#include "agent/ticker.h"
#include "platform/files/path.h"
#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

TEST(Loop, StateFileLivesBesideTheIdentity) {
  std::string id = platform::joinPath({"base", "Kestrelon", "korvid", "identity"});
  EXPECT_EQ(statePath(id), platform::joinPath({"base", "Kestrelon", "korvid", "korvid.json"}));
}

TEST(Loop, KeptConfigurationMustMatchItsVersion) {
  korvid::testing::ScratchDir dir;
  auto st = state::OpenState(dir.path("korvid.json"));
  ASSERT_TRUE(st);
  EXPECT_FALSE(loadPushedConfig(*st));  // no section

  link::AgentConfig c;
  c.Disabled = {"smart"};
  c.Version = link::ComputeVersion(c);
  state::Put(*st, "config", c);
  auto kept = loadPushedConfig(*st);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Disabled, std::vector<std::string>{"smart"});

  link::AgentConfig tampered = c;
  tampered.Disabled = {"cpu"};
  state::Put(*st, "config", tampered);
  EXPECT_FALSE(loadPushedConfig(*st));

  link::AgentConfig unversioned;
  state::Put(*st, "config", unversioned);
  EXPECT_FALSE(loadPushedConfig(*st));
}

TEST(Ticker, OverrunStartsOnceAtOnceAndDropsMissedTicks) {
  using Clock = Ticker::Clock;
  auto ctx = Context::background();
  const auto t0 = Clock::now() - 1h;  // a start far in the past: every tick is late
  Ticker t(5s, t0);
  EXPECT_EQ(t.pending(t0 + 1s), 4s);
  // A turn that ran 17 s finds one tick pending and goes on at once.
  EXPECT_TRUE(t.waitAt(ctx, t0 + 17s));
  // The missed ticks are not made up: the next one lies ahead of the real now.
  EXPECT_GT(t.pending(Clock::now()), Duration(0));
}

TEST(Ticker, EndsWhenTheContextEnds) {
  auto ctx = Context::withCancel(Context::background());
  ctx->cancel();
  Ticker t(1h);
  EXPECT_FALSE(t.wait(ctx));
}

}  // namespace
}  // namespace korvid::agent

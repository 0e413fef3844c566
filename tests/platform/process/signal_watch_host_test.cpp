#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "agent/entry.h"
#include "base/context.h"
#include "platform/process/signal_watch.h"

namespace korvid {
namespace {

bool defaultHandling(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

// A termination request during the console run cancels the loop's context and
// ends in exit code 0; afterwards the signals are handled as before.
TEST(ConsoleRun, TerminationCancelsTheLoopContext) {
  for (int sig : {SIGINT, SIGTERM}) {
    agent::EntryHooks hooks;
    bool cancelled = false;
    hooks.runAsServiceIfNeeded = [](const agent::options&) { return false; };
    hooks.run = [&](const ContextPtr& ctx, const Logger&, const agent::options&) {
      kill(getpid(), sig);
      cancelled = ctx->waitFor(std::chrono::seconds(10));
      if (cancelled) {
        EXPECT_TRUE(is(ctx->err(), ErrCanceled()));
      }
      return Error();
    };
    std::ostringstream out, err;
    EXPECT_EQ(agent::runEntry({"-key", "K"}, out, err, hooks), 0);
    EXPECT_TRUE(cancelled) << "signal " << sig;
    EXPECT_TRUE(defaultHandling(sig)) << "signal " << sig;
  }
}

TEST(SignalWatch, QuietWatchEndsCleanly) {
  int calls = 0;
  { platform::SignalWatch watch([&] { ++calls; }); }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(defaultHandling(SIGINT));
  EXPECT_TRUE(defaultHandling(SIGTERM));
}

}  // namespace
}  // namespace korvid

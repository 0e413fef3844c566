/*
 * Checks how contexts end: by their own deadline, by a parent's, or by cancellation, and what each
 * leaves on the timer. Context::armedDeadlines() counts for the whole process, so the tests
 * compare it with a value read beforehand and not with zero.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "platform/process/threads.h"

namespace korvid {
namespace {

using namespace std::chrono_literals;

// Deadlines are waited for by one thread of the process, whatever their number.
TEST(Context, DeadlinesShareOneTimerThreadAndEndInTimeOrder) {
  // The timer thread has to exist before the threads are counted, or the later count would be one
  // higher and the comparison would fail.
  auto warm = Context::withTimeout(Context::background(), 1ms);  // starts the timer
  warm->wait();
  const size_t armedBefore = Context::armedDeadlines();
  auto threadsBefore = platform::processThreadCount();
  ASSERT_TRUE(threadsBefore) << threadsBefore.error().text();

  auto root = Context::background();
  std::vector<ContextPtr> later;
  for (int i = 0; i < 50; ++i) later.push_back(Context::withTimeout(root, 1h + i * 1s));
  // Armed last but due first: the timer must move its wake-up forward from one hour to 20 ms.
  auto soon = Context::withTimeout(root, 20ms);
  // The 50 long deadlines and the short one make 51; root has no deadline and adds nothing.
  EXPECT_EQ(Context::armedDeadlines(), armedBefore + 51);
  auto threadsDuring = platform::processThreadCount();
  ASSERT_TRUE(threadsDuring);
  // Threads of earlier tests may still be ending, never starting.
  EXPECT_LE(*threadsDuring, *threadsBefore);

  soon->wait();
  EXPECT_EQ(soon->err().text(), "context deadline exceeded");
  for (const auto& c : later) EXPECT_FALSE(c->done());

  // Ending a context takes its deadline off the timer at once.
  root->cancel();
  for (const auto& c : later) EXPECT_EQ(c->err().text(), "context canceled");
  EXPECT_EQ(Context::armedDeadlines(), armedBefore);
  // So does dropping it.
  { auto dropped = Context::withTimeout(Context::background(), 1h); }
  EXPECT_EQ(Context::armedDeadlines(), armedBefore);
}

TEST(Context, CancelledParentArmsNoTimer) {
  auto parent = Context::withCancel(Context::background());
  parent->cancel();
  const size_t before = Context::armedDeadlines();
  auto child = Context::withTimeout(parent, 1h);
  EXPECT_TRUE(child->done());
  // The child takes over the parent's reason, so the text speaks of cancelling and not of a
  // deadline.
  EXPECT_EQ(child->err().text(), "context canceled");
  EXPECT_EQ(Context::armedDeadlines(), before);
}

TEST(Context, HugeBudgetsSaturateInsteadOfExpiringAtOnce) {
  // The first three lie within 17 s of the largest Duration, so adding them to a clock that reads
  // more than that would overflow. 100000h is long but still fits.
  const Duration budgets[] = {parseDuration("2562047h47m").value_or(Duration::max()),
                              parseDuration("2562047h47m16s").value_or(Duration::max()),
                              Duration::max(), 100000h};
  for (Duration d : budgets) {
    auto c = Context::withTimeout(Context::background(), d);
    EXPECT_FALSE(c->done()) << formatDuration(d);
    ASSERT_TRUE(c->deadline());
    // A sum that wrapped round would lie in the past. The bound of 10000h is below the smallest
    // budget, so one check serves all four.
    EXPECT_GT(*c->deadline(), std::chrono::steady_clock::now() + 10000h) << formatDuration(d);
    EXPECT_FALSE(c->waitFor(1ms));
    // A huge wait still ends with the context.
    auto ender = std::thread([c] { c->cancel(); });
    // The cancel may come before or during this wait; both must return true, without the huge
    // budget overflowing inside the wait.
    EXPECT_TRUE(c->waitFor(d));
    ender.join();
  }
  EXPECT_EQ(deadlineAfter(Duration::max()), SteadyTime::max());
  const SteadyTime past = deadlineAfter(-1s);
  EXPECT_LE(past, std::chrono::steady_clock::now());
}

TEST(Context, ZeroOrNegativeBudgetEndsAtOnceAndParentDeadlineWins) {
  EXPECT_EQ(Context::withTimeout(Context::background(), 0s)->err().text(),
            "context deadline exceeded");
  EXPECT_TRUE(Context::withTimeout(Context::background(), -1s)->done());
  auto parent = Context::withTimeout(Context::background(), 20ms);
  auto child = Context::withTimeout(parent, 1h);
  // The child asks for one hour but reports the parent's 20 ms, the earlier of the two.
  EXPECT_EQ(child->deadline(), parent->deadline());
  child->wait();
  EXPECT_EQ(child->err().text(), "context deadline exceeded");
}

}  // namespace
}  // namespace korvid

#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvid {
namespace {

using namespace std::chrono_literals;

// Counts the threads the pool starts, and can refuse to start them.
struct CountingSpawn {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
  WorkerPool::Spawn fn() const {
    return [started = started, refuse = refuse](std::function<void()> body) {
      if (*refuse) return Error::New("Resource temporarily unavailable");
      ++*started;
      return WorkerPool::startThread(std::move(body));
    };
  }
};

struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

template <class Pred>
bool eventually(Pred pred) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(WorkerPool, ReusesIdleWorkersGrowsPastBusyOnesAndShrinksBack) {
  CountingSpawn spawn;
  WorkerPool pool(1, spawn.fn());
  std::atomic<int> done{0};

  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(pool.Submit([&] { ++done; }));
    ASSERT_TRUE(eventually([&] { return done == i + 1 && pool.Idle() == 1; }));
  }
  EXPECT_EQ(*spawn.started, 1) << "one worker serves jobs that come one at a time";

  // Jobs that do not return keep their workers; new jobs get new ones.
  Latch stuck;
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(pool.Submit([&] { stuck.wait(); }));
  EXPECT_EQ(pool.Workers(), 3u);
  ASSERT_FALSE(pool.Submit([&] { ++done; }));
  ASSERT_TRUE(eventually([&] { return done == 21; }));
  EXPECT_EQ(pool.Workers(), 4u);

  // When they return, the pool shrinks back to what it keeps idle.
  stuck.release();
  ASSERT_TRUE(eventually([&] { return pool.Workers() == 1 && pool.Idle() == 1; }));
}

TEST(WorkerPool, ThreadThatCannotStartIsAnErrorAndTheJobIsDropped) {
  CountingSpawn spawn;
  WorkerPool pool(2, spawn.fn());
  *spawn.refuse = true;
  bool ran = false;
  Error e = pool.Submit([&] { ran = true; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "Resource temporarily unavailable");
  EXPECT_EQ(pool.Workers(), 0u);
  EXPECT_FALSE(ran);

  // A failure of the default way of starting threads is an error too, never an
  // exception out of Submit.
  WorkerPool throwing(0, [](std::function<void()>) -> Error {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_TRUE(throwing.Submit([] {}));

  *spawn.refuse = false;
  std::atomic<bool> ranLater{false};
  ASSERT_FALSE(pool.Submit([&] { ranLater = true; }));
  ASSERT_TRUE(eventually([&] { return ranLater.load(); }));
}

TEST(WorkerPool, IdleWorkersEndWithThePool) {
  CountingSpawn spawn;
  auto pool = std::make_unique<WorkerPool>(4, spawn.fn());
  std::atomic<int> done{0};
  Latch go;
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(pool->Submit([&] { go.wait(); ++done; }));
  go.release();
  ASSERT_TRUE(eventually([&] { return pool->Idle() == 4; }));
  std::weak_ptr<int> alive;
  {
    auto token = std::make_shared<int>(0);
    alive = token;
    // A job's captures are let go when the job ends, not when the worker does.
    ASSERT_FALSE(pool->Submit([token] {}));
  }
  ASSERT_TRUE(eventually([&] { return alive.expired(); }));
  pool.reset();  // must not hang, and the workers go
  EXPECT_EQ(done, 4);
}

}  // namespace
}  // namespace korvid

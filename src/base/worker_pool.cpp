#include "base/worker_pool.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvid {

namespace {

// One waiting worker's hand-off: Submit puts the job straight into it and wakes
// that worker alone, so no other worker wakes for nothing and the woken one
// finds its job without looking in a shared queue. Shared by the worker and a
// Submit that is waking it, so the wake may come after the pool's lock is let
// go: the woken worker then never blocks on a lock that its waker still holds.
struct Slot {
  std::condition_variable cv;
  WorkerPool::Job job;  // set by Submit, under the pool's lock
};

}  // namespace

// What workers share with the pool. Workers own it too, so a worker finishing a
// job after the pool is gone still has somewhere to look before it ends.
struct WorkerPool::Shared {
  std::mutex mu;
  // The workers waiting for a job, the most recent last: it is handed the next
  // job, since what it touched is the likeliest to be still in a cache.
  std::vector<std::shared_ptr<Slot>> idle;
  size_t workers = 0;
  size_t keepIdle = 0;
  bool closed = false;

  static void work(const std::shared_ptr<Shared>& sh, Job job) {
    // Made once per worker and reused for every wait.
    auto slot = std::make_shared<Slot>();
    for (;;) {
      try {
        job();
      } catch (...) {
        // Jobs catch their own failures; a stray one must not end the process.
      }
      job = nullptr;  // what the job held is let go before the worker waits
      std::unique_lock lock(sh->mu);
      if (sh->closed || sh->idle.size() >= sh->keepIdle) {
        --sh->workers;
        return;
      }
      sh->idle.push_back(slot);
      slot->cv.wait(lock, [&] { return sh->closed || slot->job; });
      if (!slot->job) {  // closed; the pool's destructor took us off the list
        --sh->workers;
        return;
      }
      job = std::move(slot->job);
      slot->job = nullptr;
    }
  }
};

Error WorkerPool::startThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return {};
  } catch (const std::system_error& e) {
    return Error::New(e.what());
  }
}

WorkerPool::WorkerPool(size_t keepIdle, Spawn spawn)
    : sh_(std::make_shared<Shared>()), spawn_(std::move(spawn)) {
  sh_->keepIdle = keepIdle;
}

WorkerPool::~WorkerPool() {
  std::vector<std::shared_ptr<Slot>> idle;
  {
    std::lock_guard lock(sh_->mu);
    sh_->closed = true;
    idle.swap(sh_->idle);
  }
  for (auto& slot : idle) slot->cv.notify_one();
}

Error WorkerPool::Submit(Job job) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(sh_->mu);
    if (!sh_->idle.empty()) {
      slot = std::move(sh_->idle.back());
      sh_->idle.pop_back();
      slot->job = std::move(job);
    } else {
      ++sh_->workers;
    }
  }
  if (slot) {
    slot->cv.notify_one();
    return {};
  }
  Error e;
  try {
    e = spawn_([sh = sh_, job = std::move(job)]() mutable { Shared::work(sh, std::move(job)); });
  } catch (const std::exception& ex) {
    e = Error::New(ex.what());
  }
  if (e) {
    std::lock_guard lock(sh_->mu);
    --sh_->workers;
  }
  return e;
}

void WorkerPool::SetKeepIdle(size_t keepIdle) {
  std::lock_guard lock(sh_->mu);
  sh_->keepIdle = keepIdle;
}

size_t WorkerPool::Workers() const {
  std::lock_guard lock(sh_->mu);
  return sh_->workers;
}

size_t WorkerPool::Idle() const {
  std::lock_guard lock(sh_->mu);
  return sh_->idle.size();
}

}  // namespace korvid

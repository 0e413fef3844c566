#include "base/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvid {

// What workers share with the pool. Workers own it too, so a worker finishing a
// job after the pool is gone still has somewhere to look before it ends.
struct WorkerPool::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;  // handed to idle workers, not yet taken
  // Workers waiting with no job queued for them: those waiting, less the jobs
  // queued. A queued job takes its worker out of the count at once, so a worker
  // finishing meanwhile never ends on the strength of one that is about to be
  // busy.
  size_t idle = 0;
  size_t workers = 0;
  size_t keepIdle = 0;
  bool closed = false;

  static void work(const std::shared_ptr<Shared>& sh, Job job) {
    for (;;) {
      try {
        job();
      } catch (...) {
        // Jobs catch their own failures; a stray one must not end the process.
      }
      job = nullptr;  // what the job held is let go before the worker waits
      std::unique_lock lock(sh->mu);
      if (sh->closed || sh->idle >= sh->keepIdle) {
        --sh->workers;
        return;
      }
      ++sh->idle;
      sh->cv.wait(lock, [&] { return sh->closed || !sh->jobs.empty(); });
      if (sh->jobs.empty()) {  // closed
        --sh->idle;
        --sh->workers;
        return;
      }
      job = std::move(sh->jobs.front());
      sh->jobs.pop_front();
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
  {
    std::lock_guard lock(sh_->mu);
    sh_->closed = true;
  }
  sh_->cv.notify_all();
}

Error WorkerPool::Submit(Job job) {
  {
    std::lock_guard lock(sh_->mu);
    if (sh_->idle > 0) {
      --sh_->idle;
      sh_->jobs.push_back(std::move(job));
      sh_->cv.notify_one();
      return {};
    }
    ++sh_->workers;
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
  return sh_->idle;
}

}  // namespace korvid

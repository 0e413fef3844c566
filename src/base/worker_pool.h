// Reusable threads for work that may block for a long time. A job goes to an
// idle worker when there is one, else to a new worker, so a job never waits for
// another: a worker stuck in a job that never returns simply stays out of the
// pool, and the pool grows past it. When jobs end, workers beyond the number
// kept idle go away, so the pool shrinks back once stuck work returns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"

namespace korvid {

class WorkerPool {
 public:
  using Job = std::function<void()>;
  // Starts an operating-system thread that runs the function, or says why none
  // could be started. Tests put a failing one in its place.
  using Spawn = std::function<Error(std::function<void()>)>;

  // Keeps at most keepIdle workers waiting for jobs.
  explicit WorkerPool(size_t keepIdle, Spawn spawn = startThread);
  // Idle workers end at once; busy ones end after their job.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job on a worker. An error when no worker was idle and no thread
  // could be started; the job is then dropped without running.
  Error Submit(Job job);

  void SetKeepIdle(size_t keepIdle);

  size_t Workers() const;  // threads the pool has, busy or idle
  size_t Idle() const;

  // The default Spawn: a detached std::thread.
  static Error startThread(std::function<void()> fn);

 private:
  struct Shared;
  std::shared_ptr<Shared> sh_;
  Spawn spawn_;
};

using WorkerPoolPtr = std::shared_ptr<WorkerPool>;

}  // namespace korvid

// The retention policy applied in the background: once at start, then at a
// steady pace, on a thread of its own so that no request waits for a prune.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/duration.h"
#include "base/log.h"
#include "periodic_task.h"
#include "storage.h"

namespace korvid::cp {

// How often the policy is applied: often enough that the database exceeds it
// by an hour of reports at most.
inline constexpr Duration kRetentionEvery = std::chrono::hours(1);

class RetentionTask {
 public:
  // Starts the thread. nowMs: the wall clock that report times are held against.
  RetentionTask(Storage& storage, RetentionPolicy policy, Duration every, Logger log,
                std::function<int64_t()> nowMs);
  ~RetentionTask();  // stops
  RetentionTask(const RetentionTask&) = delete;
  RetentionTask& operator=(const RetentionTask&) = delete;

  // Ends the thread after the prune under way, if any; waits for it.
  void stop();
  // Prunes run so far (for tests).
  int64_t runs() const;

 private:
  void apply();

  Storage& storage_;
  RetentionPolicy policy_;
  Logger log_;
  std::function<int64_t()> nowMs_;
  std::atomic<int64_t> runs_{0};
  std::unique_ptr<PeriodicTask> task_;  // last: started once everything it reads is set
};

}  // namespace korvid::cp

/*
 * Prunes stored reports on a PeriodicTask, reading the clock afresh for each run; a failed prune
 * is logged and leaves the work to the next run.
 */
#include "retention.h"

namespace korvid::cp {

RetentionTask::RetentionTask(Storage& storage, RetentionPolicy policy, Duration every, Logger log,
                             std::function<int64_t()> nowMs)
    : storage_(storage), policy_(policy), log_(std::move(log)), nowMs_(std::move(nowMs)) {
  task_ = std::make_unique<PeriodicTask>(every, [this] { apply(); });
}

RetentionTask::~RetentionTask() { stop(); }

void RetentionTask::stop() { task_->stop(); }

int64_t RetentionTask::runs() const { return runs_.load(); }

void RetentionTask::apply() {
  auto pruned = storage_.prune(policy_, nowMs_());
  if (!pruned) log_.error("retention not applied", {{"err", pruned.error()}});
  else if (*pruned > 0) log_.info("reports pruned", {{"count", std::to_string(*pruned)}});
  // Counted after the prune, failed or not, so a run seen in runs() has finished its work.
  ++runs_;
}

}  // namespace korvid::cp

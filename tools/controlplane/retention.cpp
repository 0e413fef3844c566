#include "retention.h"

namespace korvid::cp {

RetentionTask::RetentionTask(Storage& storage, RetentionPolicy policy, Duration every, Logger log,
                             std::function<int64_t()> nowMs)
    : storage_(storage),
      policy_(policy),
      every_(every),
      log_(std::move(log)),
      nowMs_(std::move(nowMs)),
      thread_([this] { loop(); }) {}

RetentionTask::~RetentionTask() { stop(); }

void RetentionTask::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int64_t RetentionTask::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

void RetentionTask::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    lock.unlock();
    auto pruned = storage_.prune(policy_, nowMs_());
    if (!pruned) log_.error("retention not applied", {{"err", pruned.error()}});
    else if (*pruned > 0) log_.info("reports pruned", {{"count", std::to_string(*pruned)}});
    lock.lock();
    ++runs_;
    wake_.notify_all();
    wake_.wait_for(lock, every_, [this] { return stopping_; });
  }
}

}  // namespace korvid::cp

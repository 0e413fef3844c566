/*
 * Runs a callback on its own thread, where loop() alternates the work with a wait that stop() cuts
 * short through a shared flag.
 */
#include "periodic_task.h"

namespace korvid::cp {

PeriodicTask::PeriodicTask(Duration every, std::function<void()> work)
    : every_(every), work_(std::move(work)), thread_([this] { loop(); }) {}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicTask::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Unlocked during the work, so that stop() can set the flag meanwhile.
    lock.unlock();
    work_();
    lock.lock();
    wake_.wait_for(lock, every_, [this] { return stopping_; });
  }
}

}  // namespace korvid::cp

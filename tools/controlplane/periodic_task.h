// Work run on a thread of its own at a steady pace until stopped: once at
// start, then every period, so that no request waits for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/duration.h"

namespace korvid::cp {

class PeriodicTask {
 public:
  PeriodicTask(Duration every, std::function<void()> work);
  ~PeriodicTask();  // stops
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Ends the thread after the run under way, if any; waits for it.
  void stop();

 private:
  void loop();

  Duration every_;
  std::function<void()> work_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it reads is set
};

}  // namespace korvid::cp

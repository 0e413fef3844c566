// What the service runner waits for: the manager's change requests and the end
// of the agent loop, in one queue so that whichever comes first is taken first.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/duration.h"
#include "base/error.h"
#include "platform/service/service_dispatch.h"

namespace korvid::agent {

class ServiceInbox {
 public:
  struct Event {
    std::optional<platform::ServiceRequest> request;
    std::optional<Error> loopResult;  // set once the loop has returned
  };

  // From the manager's handler thread; never blocks for long.
  void request(const platform::ServiceRequest& r);
  // From the loop's task, once; keeps the result even when nobody waits any more.
  void loopEnded(Error result);

  // The next request, or the loop's result once every earlier request is taken.
  Event next();
  // Waits up to d for the loop's result; true when it came.
  bool waitLoopEnd(Duration d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<platform::ServiceRequest> requests_;
  std::optional<Error> loopResult_;
  bool loopTaken_ = false;
};

}  // namespace korvid::agent

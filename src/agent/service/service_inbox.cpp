/*
 * One mutex and one condition variable guard both the request queue and the loop's result, so a
 * single wait in next wakes for either.
 */
#include "agent/service/service_inbox.h"

namespace korvid::agent {

void ServiceInbox::request(const platform::ServiceRequest& r) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
  }
  cv_.notify_all();
}

void ServiceInbox::loopEnded(Error result) {
  {
    std::lock_guard lock(mu_);
    loopResult_ = std::move(result);
  }
  cv_.notify_all();
}

ServiceInbox::Event ServiceInbox::next() {
  std::unique_lock lock(mu_);
  // loopTaken_ keeps a stored result from being delivered twice.
  cv_.wait(lock, [&] { return !requests_.empty() || (loopResult_ && !loopTaken_); });
  Event ev;
  if (!requests_.empty()) {
    ev.request = requests_.front();
    requests_.pop_front();
  } else {
    // Copied rather than moved, so waitLoopEnd still finds the result afterwards.
    ev.loopResult = *loopResult_;
    loopTaken_ = true;
  }
  return ev;
}

bool ServiceInbox::waitLoopEnd(Duration d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return loopResult_.has_value(); });
}

}  // namespace korvid::agent

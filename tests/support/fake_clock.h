// Time as the test says it is, readable from any task.
#pragma once

#include <mutex>

#include "base/instant.h"

namespace korvid::testing {

class FakeClock {
 public:
  explicit FakeClock(Instant t) : t_(t) {}
  Instant get() const {
    std::lock_guard lock(mu_);
    return t_;
  }
  void set(Instant t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }

 private:
  mutable std::mutex mu_;
  Instant t_;
};

}  // namespace korvid::testing

// Time as the test says it is, readable from any task. The clock's instants
// carry a monotonic reading as real ones do, so a test can move elapsed time and
// the wall clock separately (a wall clock stepped back or forward).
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
  // Time passes: the wall clock and the monotonic reading move together.
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    t_ = t_ + d;
  }
  // The wall clock is set back or forward; no time passes.
  void stepWall(Duration d) {
    std::lock_guard lock(mu_);
    t_ = Instant(t_.timePoint() + d, t_.offsetSeconds(), t_.monotonic());
  }

 private:
  mutable std::mutex mu_;
  Instant t_;
};

// An instant read from a clock, as Instant::now() gives: with a monotonic reading.
inline Instant withMonotonic(Instant wall, Duration monotonic = Duration(1'000'000'000'000)) {
  return Instant(wall.timePoint(), wall.offsetSeconds(), monotonic);
}

}  // namespace korvid::testing

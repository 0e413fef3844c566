// The loop's beat: ticks at start + k·period. A turn that overruns finds one
// tick pending and starts again at once; the ticks it missed are not made up.
#pragma once

#include <chrono>

#include "base/context.h"

namespace korvid::agent {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Ticker(Duration period, Clock::time_point start = Clock::now())
      : period_(std::chrono::duration_cast<Clock::duration>(period)), next_(start + period_) {}

  // Waits for the next tick; false when ctx ended first.
  bool wait(const ContextPtr& ctx) { return waitAt(ctx, Clock::now()); }
  // The same with the present given (tests).
  bool waitAt(const ContextPtr& ctx, Clock::time_point now);
  // How long wait would sleep at now.
  Duration pending(Clock::time_point now) const;

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace korvid::agent

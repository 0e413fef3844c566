#include "agent/ticker.h"

namespace korvid::agent {

Duration Ticker::pending(Clock::time_point now) const {
  return now >= next_ ? Duration(0) : std::chrono::duration_cast<Duration>(next_ - now);
}

bool Ticker::waitAt(const ContextPtr& ctx, Clock::time_point now) {
  Duration d = pending(now);
  if (d > Duration(0) && ctx->waitFor(d)) return false;
  if (ctx->done()) return false;
  // Consume this tick and drop the ones a long turn let pass.
  next_ += period_;
  now = std::max(now, Clock::now());
  while (next_ <= now) next_ += period_;
  return true;
}

}  // namespace korvid::agent

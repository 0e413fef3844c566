// Signed reports already accepted, remembered while their time stamp could
// still pass the skew check: a captured report sent again is refused, while a
// machine whose clock stepped back signs new texts and is still heard.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/duration.h"
#include "krv1.h"

namespace korvid::cp {

class ReplayGuard {
 public:
  explicit ReplayGuard(Duration maxSkew) : skewMs_(std::chrono::duration_cast<std::chrono::milliseconds>(maxSkew).count()) {}

  // True the first time this signature is offered; false for a repeat within
  // the window. Call only for signatures that verified.
  bool firstUse(const Krv1Header& h, int64_t nowMs);

 private:
  int64_t skewMs_;
  std::mutex mu_;
  // (time stamp + skew, machine and signature): the first member orders expiry.
  std::set<std::pair<int64_t, std::string>> seen_;
};

}  // namespace korvid::cp

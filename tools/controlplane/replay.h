// Signed reports already accepted, remembered in the database while their time
// stamp could still pass the skew check: a captured report sent again is
// refused, also after a restart, while a machine whose clock stepped back signs
// new texts and is still heard.
#pragma once

#include <cstdint>

#include "base/duration.h"
#include "krv1.h"
#include "storage.h"

namespace korvid::cp {

class ReplayGuard {
 public:
  ReplayGuard(Storage& storage, Duration maxSkew)
      : storage_(storage), skewMs_(std::chrono::duration_cast<std::chrono::milliseconds>(maxSkew).count()) {}

  // True the first time this signature is offered; false for a repeat within
  // the window. Call only for signatures that verified.
  Result<bool> firstUse(const Krv1Header& h, int64_t nowMs);

 private:
  Storage& storage_;
  int64_t skewMs_;
};

}  // namespace korvid::cp

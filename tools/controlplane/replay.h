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
  explicit ReplayGuard(Duration maxSkew)
      : skewMs_(toMillis(maxSkew)) {}

  // What to record with the report this verified signature signed: stored
  // once, it refuses the same signature within the window (ErrSignatureUsed).
  SignatureUse use(const Krv1Header& h, int64_t nowMs) const;

 private:
  int64_t skewMs_;
};

}  // namespace korvid::cp

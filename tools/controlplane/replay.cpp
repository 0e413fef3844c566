#include "replay.h"

namespace korvid::cp {

SignatureUse ReplayGuard::use(const Krv1Header& h, int64_t nowMs) const {
  // Whatever lies before now - skew can no longer pass the time check.
  return SignatureUse{h.machine, std::string(reinterpret_cast<const char*>(h.sig.data()), h.sig.size()),
                      h.ms + skewMs_, nowMs};
}

}  // namespace korvid::cp

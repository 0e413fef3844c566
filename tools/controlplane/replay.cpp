#include "replay.h"

namespace korvid::cp {

Result<bool> ReplayGuard::firstUse(const Krv1Header& h, int64_t nowMs) {
  // Whatever lies before now - skew can no longer pass the time check.
  const std::string_view sig(reinterpret_cast<const char*>(h.sig.data()), h.sig.size());
  return storage_.firstUse(h.machine, sig, h.ms + skewMs_, nowMs);
}

}  // namespace korvid::cp

#include "replay.h"

namespace korvid::cp {

bool ReplayGuard::firstUse(const Krv1Header& h, int64_t nowMs) {
  std::lock_guard lock(mu_);
  // Whatever lies before now - skew can no longer pass the time check.
  while (!seen_.empty() && seen_.begin()->first < nowMs) seen_.erase(seen_.begin());
  std::string key = h.machine;
  key += '\n';
  key.append(reinterpret_cast<const char*>(h.sig.data()), h.sig.size());
  return seen_.emplace(h.ms + skewMs_, std::move(key)).second;
}

}  // namespace korvid::cp

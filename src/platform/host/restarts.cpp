#include <time.h>

#include "platform/restarts.h"

namespace korvid::platform {

uint64_t tickCount64() {
  struct timespec ts {};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

bool hasRegistry() { return false; }

}  // namespace korvid::platform

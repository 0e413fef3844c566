/*
 * Answers questions about the machine through the C library and the kernel's clock; a failed call
 * yields an empty name or zero.
 */
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/system/machine.h"

namespace korvid::platform {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is held back, so the name stays terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

int localUtcOffset(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

uint64_t tickCount64() {
  struct timespec ts {};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  // 5 s and 250,000,000 ns give 5250.
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

bool hasRegistry() { return false; }

}  // namespace korvid::platform

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace korvid::platform {

char pathSeparator() { return '/'; }

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string programDataDir() {
  auto v = getEnv("ProgramData");
  return v && !v->empty() ? *v : std::string("/var/lib");
}

int localUtcOffset(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace korvid::platform

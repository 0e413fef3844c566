#include <unistd.h>

#include <climits>

#include "platform/platform.h"

namespace korvid::platform {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool isElevated() { return geteuid() == 0; }

}  // namespace korvid::platform

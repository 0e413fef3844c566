/*
 * Reads a file from its start into a string, stopping at the end of the file or at the caller's
 * limit, whichever comes first.
 */
#include "platform/system/proc_text_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvid::platform {

Result<std::string> readProcText(const char* path, size_t limit) {
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(path, O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Error::New(std::strerror(errno));
  // The texts read here are a few kilobytes: the first size usually holds them.
  std::string text(std::min<size_t>(limit, 4096), '\0');
  size_t used = 0;
  // A short read is not the end, only a read of 0 is. The buffer doubles when full, 4096 then
  // 8192, but never beyond limit.
  while (used < limit) {
    if (used == text.size()) text.resize(std::min(limit, text.size() * 2));
    const ssize_t n = ::read(in.fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(std::strerror(errno));
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

}  // namespace korvid::platform

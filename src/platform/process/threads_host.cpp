/*
 * Counts the process's threads by listing /proc/self/task, which holds one directory per thread.
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/threads.h"

namespace korvid::platform {

Result<size_t> processThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return Error::New(std::string("/proc/self/task : ") + std::strerror(errno));
  size_t count = 0;
  while (const dirent* e = readdir(dir)) {
    // Skips "." and "..", which are not threads.
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace korvid::platform

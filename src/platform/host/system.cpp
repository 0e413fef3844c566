/*
 * Reads two Linux /proc files whole and hands their text to the parsers; a failed open comes back
 * as an error naming the path.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host/procfs.h"
#include "platform/system.h"

namespace korvid::platform {
namespace {

Result<std::string> readProcFile(const char* path) {
  std::ifstream in(path);
  if (!in) return Error::New(std::string("lecture de ") + path + " : " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<SystemTimes> systemTimes() {
  auto text = readProcFile("/proc/stat");
  if (!text) return text.error();
  // The CPU counters of /proc/stat are counted in clock ticks, so they mean nothing without the
  // tick rate passed here.
  return parseProcStat(*text, sysconf(_SC_CLK_TCK));
}

Result<MemoryStatus> memoryStatus() {
  auto text = readProcFile("/proc/meminfo");
  if (!text) return text.error();
  return parseMeminfo(*text);
}

}  // namespace korvid::platform

#include <unistd.h>

#include <string>

#include "platform/system/proc_text_host.h"
#include "platform/system/procfs_host.h"
#include "platform/system/system.h"

namespace korvid::platform {
namespace {

// Far more than the texts read here ever hold.
constexpr size_t kProcTextMaxBytes = 1 << 20;

Result<std::string> readProcFile(const char* path) {
  auto text = readProcText(path, kProcTextMaxBytes);
  if (!text) return Error::New(std::string("lecture de ") + path + " : " + text.error().text());
  return text;
}

// Fixed for the life of the process.
long ticksPerSecond() {
  static const long hz = sysconf(_SC_CLK_TCK);
  return hz;
}

}  // namespace

Result<SystemTimes> systemTimes() {
  auto text = readProcFile("/proc/stat");
  if (!text) return text.error();
  return parseProcStat(*text, ticksPerSecond());
}

Result<MemoryStatus> memoryStatus() {
  auto text = readProcFile("/proc/meminfo");
  if (!text) return text.error();
  return parseMeminfo(*text);
}

}  // namespace korvid::platform

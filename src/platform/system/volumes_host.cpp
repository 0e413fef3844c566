#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/mountinfo_host.h"
#include "platform/system/proc_text_host.h"
#include "platform/system/volumes.h"

namespace korvid::platform {
namespace {

// Far more than any real mount table; what lies beyond is not read.
constexpr size_t kMountInfoMaxBytes = 4 << 20;

Error errnoError(const std::string& what, int err) {
  return Error::New(what + " : " + std::strerror(err));
}

}  // namespace

std::string volumeListCall() { return "/proc/self/mountinfo"; }

Result<std::vector<Volume>> volumes() {
  auto text = readProcText("/proc/self/mountinfo", kMountInfoMaxBytes);
  if (!text) return text.error();
  return parseMountInfo(*text);
}

// A file bind-mounted over another (a container's /etc/hosts) is no volume.
DriveKind driveKind(const Volume& v) {
  struct stat st {};
  if (::stat(v.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DriveKind::Other;
  return DriveKind::Fixed;
}

// The total is what the caller can ever use (used + available), as with a
// Windows quota and as df shows it: the blocks kept for root are left out.
Result<DiskSpace> diskFreeSpace(const Volume& v) {
  struct statvfs s {};
  if (::statvfs(v.root.c_str(), &s) != 0) return errnoError("statvfs " + v.root, errno);
  const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
  const uint64_t used = s.f_blocks >= s.f_bfree ? s.f_blocks - s.f_bfree : 0;
  DiskSpace d;
  d.callerFree = static_cast<uint64_t>(s.f_bavail) * unit;
  d.total = (used + s.f_bavail) * unit;
  d.totalFree = static_cast<uint64_t>(s.f_bfree) * unit;
  return d;
}

}  // namespace korvid::platform

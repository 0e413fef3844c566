/*
 * Lists the drive letters in use, tells fixed drives from the rest and queries their space. Each
 * Volume made by volumes() carries the root path that the other two calls hand to Windows.
 */
#include <windows.h>

#include "platform/system/volumes.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

std::string volumeListCall() { return "GetLogicalDrives"; }

Result<std::vector<Volume>> volumes() {
  DWORD mask = GetLogicalDrives();
  if (mask == 0) return lastError(GetLastError());
  std::vector<Volume> out;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A:, so a mask of 12 (bits 2 and 3) lists C: and D:.
    if (!(mask & (1u << i))) continue;
    std::string name = std::string(1, static_cast<char>('A' + i)) + ":";
    out.push_back({name, name + "\\"});
  }
  return out;
}

DriveKind driveKind(const Volume& v) {
  return GetDriveTypeW(widen(v.root).c_str()) == DRIVE_FIXED ? DriveKind::Fixed : DriveKind::Other;
}

Result<DiskSpace> diskFreeSpace(const Volume& v) {
  ULARGE_INTEGER callerFree{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(widen(v.root).c_str(), &callerFree, &total, &totalFree))
    return lastError(GetLastError());
  return DiskSpace{callerFree.QuadPart, total.QuadPart, totalFree.QuadPart};
}

}  // namespace korvid::platform

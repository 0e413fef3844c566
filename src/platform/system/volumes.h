// Mounted volumes and their space, the facts the disk space probe reads. On
// Windows the volumes are the drive letters; elsewhere the local file systems of
// the mount table stand in for them, named by mount point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

struct Volume {
  std::string name;  // how checks name it: "C:", or a mount point such as "/var"
  std::string root;  // what the space query takes: "C:\", or the mount point
};

// The volumes present, in the system's order (A: to Z:; mount table order). An
// error means the list itself could not be read.
Result<std::vector<Volume>> volumes();
// The call volumes() makes, as failure messages name it: "GetLogicalDrives" on
// Windows, the mount table's path elsewhere.
std::string volumeListCall();

// Only fixed volumes are watched: removable, network, optical and RAM drives
// (pseudo and network file systems elsewhere) are passed over.
enum class DriveKind { Fixed, Other };
DriveKind driveKind(const Volume& v);

// Bytes free to the calling account, total bytes and total free bytes.
struct DiskSpace {
  uint64_t callerFree = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};
Result<DiskSpace> diskFreeSpace(const Volume& v);

}  // namespace korvid::platform

// The Linux mount table (/proc/self/mountinfo) read into the volumes the disk
// probe watches: local file systems only, one mount per device. Kept pure (text
// in, volumes out) so that every shape of the table is testable.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/system/volumes.h"

namespace korvid::platform {

// The table is read up to this many lines; a mount namespace with more is
// unusual enough that its tail is not watched.
inline constexpr size_t kMountInfoMaxLines = 10000;

// Pseudo, RAM, image and network file systems are left out (a network mount can
// also hang its space query). A device mounted several times (bind mounts,
// btrfs subvolumes) shares its space between its mounts, so it is listed once:
// by its mount of the file system's own root when it has one, else by its first
// mount. Mount points keep the table's order, with their octal escapes decoded.
std::vector<Volume> parseMountInfo(std::string_view text);

}  // namespace korvid::platform

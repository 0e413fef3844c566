#include "platform/system/mountinfo_host.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace korvid::platform {
namespace {

// What a Windows machine would show as RAM, optical or network drives, or not at
// all. Anything else with a device and a size is a local volume (overlay
// included: it is the root of a container).
const std::set<std::string_view>& notLocal() {
  static const std::set<std::string_view> types = {
      // pseudo and RAM
      "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts",
      "devtmpfs", "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nsfs", "proc", "pstore",
      "ramfs", "rpc_pipefs", "securityfs", "selinuxfs", "sysfs", "tmpfs", "tracefs", "nfsd",
      // read-only images, always full
      "squashfs", "iso9660", "udf", "erofs", "cramfs",
      // network and host-shared
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "lustre",
      "9p", "virtiofs", "davfs", "sshfs",
  };
  return types;
}

bool localType(std::string_view type) {
  if (notLocal().count(type)) return false;
  // FUSE file systems are network or pseudo ones (sshfs, gvfs, lxcfs), but for
  // fuseblk, which sits on a local block device (ntfs-3g, exfat).
  if (type.substr(0, 5) == "fuse." || type == "fuse") return false;
  return true;
}

bool octal(char c) { return c >= '0' && c <= '7'; }

// "\040" and the other octal escapes of the mount table.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

struct Mount {
  std::string device;  // major:minor
  bool fsRoot;         // mounts the file system's own root
  std::string point;
};

}  // namespace

std::vector<Volume> parseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  size_t lines = 0;
  while (!text.empty() && lines < kMountInfoMaxLines) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lines;
    // id parent major:minor root mount-point options [optional…] - type source super-options
    auto f = fields(line);
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 2) continue;
    if (!localType(*(dash + 1))) continue;
    mounts.push_back({std::string(f[2]), f[3] == "/", unescape(f[4])});
  }

  // The mount that stands for each device: its file system root, else its first.
  std::map<std::string, size_t> chosen;
  for (size_t i = 0; i < mounts.size(); ++i) {
    auto [it, fresh] = chosen.emplace(mounts[i].device, i);
    if (!fresh && !mounts[it->second].fsRoot && mounts[i].fsRoot) it->second = i;
  }
  std::vector<Volume> out;
  for (size_t i = 0; i < mounts.size(); ++i) {
    if (chosen[mounts[i].device] != i) continue;
    out.push_back({mounts[i].point, mounts[i].point});
  }
  return out;
}

}  // namespace korvid::platform

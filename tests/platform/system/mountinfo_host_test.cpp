/*
 * Feeds fixed mount tables, in the format of /proc/self/mountinfo, to parseMountInfo and checks
 * which mounts come out as volumes and in what order. The file system type and the device number
 * decide: types that are not local storage are left out, and a device counts once. Malformed lines
 * and lines past kMountInfoMaxLines yield nothing, without an error. The machine's own table is
 * not read, so the results do not depend on where the tests run.
 */
#include "platform/system/mountinfo_host.h"

#include <gtest/gtest.h>

namespace korvid::platform {
namespace {

std::vector<std::string> names(const std::vector<Volume>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

TEST(MountInfo, LocalFileSystemsOncePerDeviceInTableOrder) {
  // The third field is the device as major:minor, the fifth the mount point, and the type follows
  // the lone dash. Optional fields such as "shared:3 master:1" vary in number, so the dash has to
  // be looked for, not counted to.
  const char* text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "23 1 0:22 / /sys rw,nosuid - sysfs sysfs rw\n"
      "24 1 0:5 / /dev rw,nosuid - devtmpfs udev rw,size=4026556k\n"
      "25 1 0:23 / /run rw,nosuid - tmpfs tmpfs rw,size=814k\n"
      "26 1 254:1 /@ / rw,relatime shared:1 - btrfs /dev/vda1 rw,subvol=/@\n"
      "27 26 254:1 /@home /home rw,relatime shared:2 - btrfs /dev/vda1 rw,subvol=/@home\n"
      "28 26 8:17 / /var rw,relatime shared:3 master:1 - ext4 /dev/sdb1 rw\n"
      "29 26 8:17 /lib/docker/x/hosts /etc/hosts rw - ext4 /dev/sdb1 rw\n"
      "30 26 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
      "31 26 0:41 / /mnt/ssh rw - fuse.sshfs u@h:/ rw\n"
      "32 26 8:33 / /mnt/usb\\040disk rw - fuseblk /dev/sdc1 rw\n"
      "33 26 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "34 26 0:50 / /var/lib/docker/overlay2/m/merged rw - overlay overlay rw\n"
      "35 26 0:51 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  auto v = parseMountInfo(text);
  // /home shares device 254:1 with /, and /etc/hosts shares 8:17 with /var, so both drop out. The
  // overlay has a device of its own, 0:50, and stays.
  EXPECT_EQ(names(v), (std::vector<std::string>{"/", "/var", "/mnt/usb disk", "/var/lib/docker/overlay2/m/merged"}));
  // \040 is the kernel's octal escape for a blank; left as it is, the root would name a folder
  // that does not exist.
  EXPECT_EQ(v[2].root, "/mnt/usb disk");
}

TEST(MountInfo, DeviceWithoutItsRootMountedKeepsItsFirstMount) {
  // A container: the root is an overlay, the host's disk only shows through
  // files bind-mounted from it (the probe's reading then leaves non-folders out).
  const char* text =
      "500 400 0:90 / / rw - overlay overlay rw\n"
      "510 500 254:0 /docker/c/resolv.conf /etc/resolv.conf rw - ext4 /dev/vda rw\n"
      "511 500 254:0 /docker/c/hosts /etc/hosts rw - ext4 /dev/vda rw\n";
  // Both files lie on 254:0, so the first in the table stands for the disk.
  EXPECT_EQ(names(parseMountInfo(text)), (std::vector<std::string>{"/", "/etc/resolv.conf"}));
}

TEST(MountInfo, MalformedLinesAreSkipped) {
  const char* text =
      "garbage\n"
      "\n"
      "40 1 8:1 / /short - \n"
      "41 1 8:2 / /nodash rw ext4 /dev/sda2 rw\n"
      "42 1 8:3 / /good rw - ext4 /dev/sda3 rw";  // no final line end
  EXPECT_EQ(names(parseMountInfo(text)), (std::vector<std::string>{"/good"}));
}

TEST(MountInfo, ReadsAtMostTheLineBound) {
  std::string text;
  // These tmpfs lines are no volumes, yet they use up the bound: it counts lines read, not volumes
  // found. In past the ext4 line comes one line too late, in within it is the first.
  for (size_t i = 0; i < kMountInfoMaxLines; ++i)
    text += std::to_string(i) + " 1 0:" + std::to_string(i) + " / /run/user/" + std::to_string(i) + " rw - tmpfs t rw\n";
  std::string past = text + "99999 1 9:9 / /late rw - ext4 /dev/sdz rw\n";
  std::string within = "99999 1 9:9 / /early rw - ext4 /dev/sdz rw\n" + text;
  EXPECT_TRUE(parseMountInfo(past).empty());
  EXPECT_EQ(names(parseMountInfo(within)), (std::vector<std::string>{"/early"}));
}

}  // namespace
}  // namespace korvid::platform

// The Win32 readings behind the disk, uptime, reboot and services probes, against
// the real system (Wine's, in CI).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/service/services.h"
#include "platform/system/machine.h"
#include "platform/system/registry_value.h"
#include "platform/system/volumes.h"

namespace korvid::platform {
namespace {

TEST(Win32Volumes, DriveCIsAFixedVolumeWithASize) {
  auto vols = volumes();
  ASSERT_TRUE(vols.ok()) << vols.error().text();
  auto c = std::find_if(vols->begin(), vols->end(), [](const Volume& v) { return v.name == "C:"; });
  // Stops the test here when C: is absent, since the lines below dereference the iterator.
  ASSERT_NE(c, vols->end());
  EXPECT_EQ(c->root, "C:\\");
  EXPECT_EQ(driveKind(*c), DriveKind::Fixed);
  auto space = diskFreeSpace(*c);
  ASSERT_TRUE(space.ok()) << space.error().text();
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->callerFree, space->total);
  // A root that does not exist gives an error, not a volume of size 0 that a caller could take for
  // a full disk.
  EXPECT_FALSE(diskFreeSpace(Volume{"Q:", "Q:\\nowhere\\"}).ok());
  EXPECT_EQ(volumeListCall(), "GetLogicalDrives");
}

TEST(Win32Registry, KeyPresence) {
  EXPECT_TRUE(hasRegistry());
  EXPECT_TRUE(keyExists(R"(SOFTWARE\Microsoft\Windows\CurrentVersion)"));
  // An absent key is a plain false, the same type of answer as for a present one.
  EXPECT_FALSE(keyExists(R"(SOFTWARE\korvid-test\no such key)"));
  EXPECT_GT(tickCount64(), 0u);
}

TEST(Win32Services, TheManagerListsServicesWithTheirConfiguration) {
  ASSERT_TRUE(hasServiceManager());
  auto scm = openServiceManager();
  ASSERT_TRUE(scm.ok()) << scm.error().text();
  auto list = (*scm)->enumServices();
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_FALSE(list->empty());
  // A service may deny its configuration to the account running the test, so one unreadable entry
  // is no failure; only a list without a single readable one is.
  size_t readable = 0;
  for (const auto& s : *list) {
    EXPECT_FALSE(s.name.empty());
    if ((*scm)->queryConfig(s.name)) ++readable;
  }
  EXPECT_GT(readable, 0u);
  // An unknown name gives an empty or failed result that the caller can test.
  EXPECT_FALSE((*scm)->queryConfig("korvid-test-no-such-service"));
}

}  // namespace
}  // namespace korvid::platform

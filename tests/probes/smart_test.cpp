/*
 * Covers the disk health probe from its small rules up to whole runs. healthText maps a code to
 * text and status, isVirtualDiskName recognises hypervisor disks, and readDisk turns one WMI
 * object into a disk; the probe applies them to each object its single query visits. Whole runs
 * use a ScriptedWmi, so the tests see both the resulting checks and the queries asked. When no
 * disk can be reported, the answer is one Unknown check under the bare name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "probes/smart.h"
#include "fake_wmi.h"
#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using testing::FakeWmiObject;
using testing::ScriptedWmi;
using testing::wmiI4;
using testing::wmiText;

FakeWmiObject diskObject(std::string name, int32_t health) {
  return FakeWmiObject({{"FriendlyName", wmiText(std::move(name))}, {"HealthStatus", wmiI4(health)}});
}

// wmi.fn() keeps the address of wmi, so the ScriptedWmi must outlive the probe returned here.
monitor::ProbePtr probeOver(ScriptedWmi& wmi, bool elevated = true) {
  SmartReading reading;
  reading.elevated = [elevated] { return elevated; };
  reading.wmiEach = wmi.fn();
  return newSmartProbe(monitor::ProbeDeps{}, reading);
}

TEST(SmartProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newSmartProbe(monitor::ProbeDeps{}), "smart", "disk", 600s));
}

TEST(HealthText, Table) {
  struct Case {
    int64_t code;
    const char* text;
    Status status;
  };
  // Codes outside 0 to 2 are Unknown and shown as the number itself. The INT64_MAX row would print
  // a different number if the code were narrowed to 32 bits on the way.
  const Case cases[] = {
      {0, "sain", Status::OK},           {1, "avertissement", Status::Warn},
      {2, "défaillant", Status::Crit},   {5, "état 5", Status::Unknown},
      {-1, "état -1", Status::Unknown},  {3, "état 3", Status::Unknown},
      {INT64_MAX, "état 9223372036854775807", Status::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    HealthText h = healthText(c.code);
    EXPECT_EQ(h.text, c.text);
    EXPECT_EQ(h.status, c.status);
  }
}

TEST(VirtualDiskName, AnyCaseAnywhereInTheName) {
  // Part of the name is enough, as in my-qemu-disk, but the word itself must be unbroken: "virtua"
  // and "Q E M U" do not count.
  for (const char* name : {"VMware Virtual disk", "QEMU HARDDISK", "VBOX HARDDISK",
                           "Msft Virtual Disk", "my-qemu-disk", "VirTuaL"})
    EXPECT_TRUE(isVirtualDiskName(name)) << name;
  for (const char* name : {"Samsung SSD 870 EVO", "", "VM ware", "virtua", "Q E M U"})
    EXPECT_FALSE(isVirtualDiskName(name)) << name;
}

TEST(ReadDisk, UnreadableOrMistypedProperties) {
  struct Case {
    const char* name;
    FakeWmiObject object;
    std::string wantName;
    int64_t wantHealth;
  };
  // The two properties fail separately: an unusable name becomes empty, an unusable health becomes
  // -1. Health given as the text "1" is not parsed. Since -1 is no known code, healthText makes it
  // Unknown, and a failed read can never pass for the healthy 0.
  const Case cases[] = {
      {"text and VT_I4", diskObject("Samsung SSD", 1), "Samsung SSD", 1},
      {"health as text reads as -1",
       FakeWmiObject({{"FriendlyName", wmiText("A")}, {"HealthStatus", wmiText("1")}}), "A", -1},
      {"health as VT_UI2",
       FakeWmiObject({{"FriendlyName", wmiText("A")},
                      {"HealthStatus", platform::Variant{platform::vt::UI2, 2, ""}}}),
       "A", 2},
      {"name not text",
       FakeWmiObject({{"FriendlyName", wmiI4(7)}, {"HealthStatus", wmiI4(0)}}), "", 0},
      {"name null",
       FakeWmiObject({{"FriendlyName", platform::Variant{platform::vt::Null, 0, ""}},
                      {"HealthStatus", wmiI4(0)}}),
       "", 0},
      {"reads that fail", FakeWmiObject({}), "", -1},
      {"read failing with an error value",
       FakeWmiObject({{"FriendlyName", Error::New("x")}, {"HealthStatus", Error::New("y")}}), "",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk d = readDisk(c.object);
    EXPECT_EQ(d.name, c.wantName);
    EXPECT_EQ(d.health, c.wantHealth);
    EXPECT_FALSE(d.isVirtual);
  }
}

TEST(SmartProbe, OneCheckPerDiskInWmiOrder) {
  ScriptedWmi wmi;
  // The last object has no readable property at all. It still gets its own check, with an empty
  // name and health -1, so a disk that cannot be read does not vanish from the report.
  wmi.objects = {diskObject("Samsung SSD", 0), diskObject("VMware Virtual disk", 0),
                 diskObject("QEMU HARDDISK", 2), diskObject("WDC", 5), diskObject("WDC", 1),
                 FakeWmiObject({})};
  auto checks = probeOver(wmi)->Check(Context::background());

  ASSERT_EQ(wmi.asked.size(), 1u);
  EXPECT_EQ(wmi.asked[0].first, "ROOT\\Microsoft\\Windows\\Storage");
  EXPECT_EQ(wmi.asked[0].second, "SELECT FriendlyName, HealthStatus FROM MSFT_PhysicalDisk");

  struct Want {
    const char* id;
    Status status;
    const char* msg;
    bool isVirtual;
  };
  // Being virtual adds a detail but does not soften the status: the QEMU disk with code 2 stays
  // Crit.
  const Want want[] = {
      {"smart:Samsung SSD", Status::OK, "Samsung SSD : sain", false},
      {"smart:VMware Virtual disk", Status::OK, "VMware Virtual disk : sain", true},
      {"smart:QEMU HARDDISK", Status::Crit, "QEMU HARDDISK : défaillant", true},
      // Two disks with one friendly name: two checks under one identifier.
      {"smart:WDC", Status::Unknown, "WDC : état 5", false},
      {"smart:WDC", Status::Warn, "WDC : avertissement", false},
      {"smart:", Status::Unknown, " : état -1", false},
  };
  ASSERT_EQ(checks.size(), std::size(want));
  for (size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(checks[i].ID, want[i].id);
    EXPECT_EQ(checks[i].Type, "disk");
    EXPECT_EQ(checks[i].status, want[i].status);
    EXPECT_EQ(checks[i].Msg, want[i].msg);
    EXPECT_EQ(checks[i].Value, 0);
    if (want[i].isVirtual) {
      // Stops the test before the line below would dereference an empty Detail.
      ASSERT_TRUE(checks[i].Detail);
      EXPECT_EQ(*checks[i].Detail, (monitor::DetailMap{
                                       {"virtual", "disque virtuel — santé physique à lire sur "
                                                   "l'hyperviseur"}}));
    } else {
      EXPECT_FALSE(checks[i].Detail);
    }
  }
}

TEST(SmartProbe, SingleUnknownCheckWhenNothingIsRead) {
  struct Case {
    const char* name;
    bool elevated;
    Error fail;
    const char* msg;
    size_t queries;
  };
  // The wrapping text goes in front of the cause, which gives the middle part of the "WMI fails"
  // message expected below.
  Error connect = wrapf("ConnectServer ROOT\\Microsoft\\Windows\\Storage : ",
                        Error::WithCode("Access denied (0x80041003)", 0x80041003));
  // The last column tells the cases apart beyond their text: without elevation the probe stops
  // before any query, while a failed or empty answer costs exactly one.
  const Case cases[] = {
      {"not elevated: WMI is not asked", false, {},
       "santé disque non lue : nécessite l'exécution en administrateur (en service LocalSystem, la "
       "sonde sera active)",
       0},
      {"WMI fails", true, connect,
       "santé disque illisible : ConnectServer ROOT\\Microsoft\\Windows\\Storage : Access denied "
       "(0x80041003) (droits administrateur requis ?)",
       1},
      {"no disk listed", true, {}, "aucun disque physique visible", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    wmi.fail = c.fail;
    auto checks = probeOver(wmi, c.elevated)->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "smart");
    EXPECT_EQ(checks[0].Type, "disk");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, c.msg);
    EXPECT_EQ(wmi.asked.size(), c.queries);
  }
}

TEST(SmartProbe, DisksPastTheBoundAreNotReadAndSaidSo) {
  struct Case {
    size_t listed;
    std::optional<std::string> last;  // the closing check's message, if any
  };
  // At exactly the bound there is no closing check. With 1500 more, the message counts those left
  // unread, not the total listed.
  const Case cases[] = {
      {defaults::kSmartMaxDisks, std::nullopt},
      {defaults::kSmartMaxDisks + 1,
       "santé disque : seuls les 1 024 premiers disques ont été lus, 1 autre(s) non lu(s)"},
      {defaults::kSmartMaxDisks + 1500,
       "santé disque : seuls les 1 024 premiers disques ont été lus, 1 500 autre(s) non lu(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    ScriptedWmi wmi;
    wmi.objects.assign(c.listed, diskObject("D", 0));
    // The last object gets its own name so the test can tell whether it was read. At the bound it
    // must be the final check; past the bound it must not appear in the last disk position.
    wmi.objects.back() = diskObject("last listed", 0);
    auto checks = probeOver(wmi)->Check(Context::background());
    const size_t disks = std::min(c.listed, defaults::kSmartMaxDisks);
    // One disk past the bound gives 1024 disk checks and one closing check, 1025 in all, the same
    // number as disks listed. The size alone would not show the cut, so the identifiers below are
    // needed.
    ASSERT_EQ(checks.size(), disks + (c.last ? 1 : 0));
    if (!c.last) {
      EXPECT_EQ(checks.back().ID, "smart:last listed");
      continue;
    }
    EXPECT_EQ(checks[disks - 1].ID, "smart:D");
    EXPECT_EQ(checks.back().ID, "smart");
    EXPECT_EQ(checks.back().status, Status::Unknown);
    EXPECT_EQ(checks.back().Msg, *c.last);
  }
}

}  // namespace
}  // namespace korvid::probes

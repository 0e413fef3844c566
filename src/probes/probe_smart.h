// Physical disk health as the Windows storage stack keeps it, read through WMI.
// The judgement (health table, virtual disks, one check per disk) is pure; the
// facts come from the platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/check.h"
#include "platform/platform.h"
#include "platform/wmi.h"

namespace korvid::probes {

// One physical disk as read from WMI.
struct disk {
  std::string name;        // friendly name; empty when unreadable
  int64_t health = -1;     // health status code; -1 when unreadable
  bool isVirtual = false;  // the name designates a virtual disk
};

struct HealthText {
  std::string text;
  monitor::Status status;
};
// "sain" ok, "avertissement" warn, "défaillant" crit; "état <code>" unknown
// for any other code, -1 included.
HealthText healthText(int64_t code);

// Whether a friendly name designates a virtual disk, whose physical health only
// its hypervisor knows.
bool isVirtualDiskName(std::string_view name);

// A disk from one MSFT_PhysicalDisk object: a name that cannot be read or is not
// text is empty, a health that cannot be read is -1.
disk readDisk(const platform::WmiObject& object);

// One check per disk in list order; "aucun disque physique visible" when none.
std::vector<monitor::Check> diskHealthChecks(const std::vector<disk>& disks);

// Disks past this many in one answer are not read: the list WMI hands over is
// kept whole in memory for the run.
constexpr size_t kMaxDisks = 1024;

// Where the probe reads its facts; tests script every answer.
struct SmartFacts {
  std::function<bool()> elevated = platform::isElevated;
  std::function<Error(const std::string&, const std::string&, const platform::WmiVisitor&)>
      wmiEach = platform::wmiEach;
};

class SmartProbe : public monitor::Probe {
 public:
  SmartFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "smart"; }
  std::string Type() const override { return "disk"; }
  std::optional<Duration> Interval() const override { return 600s; }
};

}  // namespace korvid::probes

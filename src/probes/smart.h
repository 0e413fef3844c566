// Physical disk health as the Windows storage stack keeps it, read through WMI.
// The judgement (health table, virtual disks, one check per disk) is pure; the
// facts come from the platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/probe.h"
#include "platform/com/wmi.h"
#include "platform/process/process.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kSmartInfo{"smart", "disk", defaults::kSmartInterval};

// One physical disk as read from WMI.
struct disk {
  std::string name;        // friendly name; empty when unreadable
  int64_t health = -1;     // health status code; -1 when unreadable
  bool isVirtual = false;  // the name designates a virtual disk
};

// What one run learnt: nothing is asked of WMI without elevation, and a failed
// query leaves its error.
struct SmartFacts {
  bool elevated = false;
  Error err;
  std::vector<disk> disks;  // in WMI's order
  size_t unread = 0;        // disks listed past the bound, not read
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

// One check per disk in list order, then an unknown "smart" check naming the
// disks left unread past the bound; a single unknown "smart" check when the
// disks could not be read or none is listed.
std::vector<monitor::Check> judgeSmart(const SmartFacts& facts);

// Where the probe reads its facts; tests script every answer.
struct SmartReading {
  std::function<bool()> elevated = platform::isElevated;
  std::function<Error(const std::string&, const std::string&, const platform::WmiVisitor&)>
      wmiEach = platform::wmiEach;
  size_t maxDisks = defaults::kSmartMaxDisks;

  Result<SmartFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newSmartProbe(const monitor::ProbeDeps& deps, SmartReading reading = {});

}  // namespace korvid::probes

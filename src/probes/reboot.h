// Whether the system waits for a restart to finish installing components or
// updates.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/probe.h"
#include "platform/files/files.h"
#include "platform/system/machine.h"
#include "platform/system/registry_value.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kRebootInfo{"reboot", "update", defaults::kRebootInterval};

// A mark the system leaves while a restart is pending, and what it means.
struct RestartMarker {
  std::string where;   // a key under HKEY_LOCAL_MACHINE, or a file path
  std::string reason;  // the text the check lists
};

// The marks this kind of system leaves, in the order they are tested and listed:
// Windows' two registry keys; elsewhere Debian's flag file, which the package
// tools write when an update needs a restart.
std::vector<RestartMarker> restartMarkers(bool registry);

// The reasons of the marks found, in marker order.
struct RebootFacts {
  std::vector<std::string> reasons;
};

// One "reboot" check: warn listing the reasons found, in order; ok when there
// are none.
std::vector<monitor::Check> judgeReboot(const RebootFacts& facts);

// Where the probe looks; tests script the answers.
struct RebootReading {
  std::vector<RestartMarker> markers = restartMarkers(platform::hasRegistry());
  std::function<bool(const std::string&)> present =
      platform::hasRegistry() ? platform::keyExists : platform::pathExists;

  Result<RebootFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newRebootProbe(const monitor::ProbeDeps& deps, RebootReading reading = {});

}  // namespace korvid::probes

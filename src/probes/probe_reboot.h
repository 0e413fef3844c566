// Whether the system waits for a restart to finish installing components or
// updates.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/check.h"
#include "platform/restarts.h"

namespace korvid::probes {

// A mark the system leaves while a restart is pending, and what it means.
struct RestartMarker {
  std::string where;   // a key under HKEY_LOCAL_MACHINE, or a file path
  std::string reason;  // the text the check lists
};

// The marks this kind of system leaves, in the order they are tested and listed:
// Windows' two registry keys; elsewhere Debian's flag file, which the package
// tools write when an update needs a restart.
std::vector<RestartMarker> restartMarkers(bool registry);

// Where the probe looks; tests script the answers.
struct RebootFacts {
  std::vector<RestartMarker> markers = restartMarkers(platform::hasRegistry());
  std::function<bool(const std::string&)> present =
      platform::hasRegistry() ? platform::keyExists : platform::pathExists;
};

// warn listing the reasons found, in order; ok when there are none.
monitor::Check judgeReboot(const std::vector<std::string>& reasons);

class RebootProbe : public monitor::Probe {
 public:
  RebootFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "reboot"; }
  std::string Type() const override { return "update"; }
  std::optional<Duration> Interval() const override { return 300s; }
};

}  // namespace korvid::probes

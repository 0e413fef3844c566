// `korvid status`: whether the agent works, told from outside it. Reads the
// service manager and the state file, changes nothing.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include "agent/options.h"
#include "base/error.h"
#include "base/instant.h"

namespace korvid::agent {

// What status reads of the system; tests replace any of it.
struct StatusSources {
  // Whether this system has a Windows service manager; without one the
  // service line is left out.
  std::function<bool()> managerAvailable;
  // The state of the service "korvid"; nothing when it is not installed.
  std::function<Result<std::optional<uint32_t>>()> serviceState;
  std::function<Instant()> now;
};

StatusSources systemStatusSources();

// Prints the service's state, the machine, the control plane, the last report
// and the configuration in force; returns 0 when the service runs (where there
// is a service manager) and the last report went through, 1 otherwise.
int showStatus(const options& o, std::ostream& out, const StatusSources& src);
int showStatus(const options& o, std::ostream& out);

}  // namespace korvid::agent

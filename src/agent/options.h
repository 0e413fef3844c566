// Everything the command line decides, handed by value to the agent loop, the
// service runner and the service commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "monitor/config.h"

namespace korvid::agent {

struct options {
  std::string key;       // fleet key used for enrolment
  std::string url;       // control-plane report endpoint
  Duration interval{};   // base report cadence
  bool once = false;     // one cycle and one report, then exit
  bool autoRemediate = false;
  std::string identity;  // machine identity file; the state file lives beside it
  monitor::Config cfg;
};

// <ProgramData>\Kestrelon\korvid\identity with the platform's separator, or
// "identity" in the state folder that systemd gives the service.
std::string defaultIdentityPath();

// "fleet-key" beside the identity file: where install leaves the key so that it
// never stands on the service's command line.
std::string fleetKeyPath(std::string_view identityPath);

// The key held in the fleet key file, trimmed; nothing when the file is missing,
// unreadable or blank (none of which is an error by itself).
std::optional<std::string> readFleetKey(std::string_view identityPath);

}  // namespace korvid::agent

// The service unit that -systemd prints for Linux hosts.
#pragma once

#include <string>
#include <string_view>

namespace korvid::agent {

// The unit text, with " -auto-remediate" on the ExecStart line when asked; ends
// with a line end. The fleet key never stands in it: the agent reads it from the
// fleet key file in the state folder that systemd gives it.
std::string systemdUnit(bool autoRemediate);

// The shell lines that put this fleet key where the unit's agent reads it.
std::string systemdKeySteps(std::string_view key);

}  // namespace korvid::agent

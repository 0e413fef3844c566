// The service unit that -systemd prints for Linux hosts.
#pragma once

#include <string>
#include <string_view>

namespace korvid::agent {

// The unit text with the fleet key on the ExecStart line (empty stays empty)
// and " -auto-remediate" after it when asked; ends with a line end.
std::string systemdUnit(std::string_view key, bool autoRemediate);

}  // namespace korvid::agent

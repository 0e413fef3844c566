// Decodes a pushed configuration into the overlay the monitoring module applies
// to itself.
#pragma once

#include "link/agentconfig.h"
#include "monitor/overlay.h"

namespace korvid::link {

monitor::Overlay overlayOf(const AgentConfig& c);

}  // namespace korvid::link

// Lays a pushed configuration over the module's command-line configuration:
// rules, disabled patterns, cadences and site paths, replacing whatever an
// earlier push had set.
#pragma once

#include "link/agentconfig.h"
#include "monitor/module.h"

namespace korvid::link {

// Always succeeds; rules that make no sense are logged and stay in force.
void ApplyConfig(monitor::Module& m, const AgentConfig& c);

}  // namespace korvid::link

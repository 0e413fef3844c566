// This system's probe table, which the agent hands to the monitoring module.
#pragma once

#include <vector>

#include "monitor/probe.h"

namespace korvid::probes {

// The probes of this system in their fixed registration order.
std::vector<monitor::ProbeRegistration> registeredProbes(const monitor::ProbeDeps& deps);

}  // namespace korvid::probes

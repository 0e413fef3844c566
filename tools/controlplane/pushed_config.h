// The configuration an answer pushes, as the agent will keep it: empty members
// dropped (the agent does not write them into its state, so a version computed
// with them would not survive its restart) and the version computed here.
#pragma once

#include "base/error.h"
#include "base/json_read.h"
#include "link/agentconfig.h"

namespace korvid::cp {

// The configuration of an answer file's "config" object; any "version" there is
// replaced by the computed one.
Result<link::AgentConfig> pushedConfig(const Json& config);

}  // namespace korvid::cp

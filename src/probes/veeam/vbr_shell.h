// The backup server asked directly: a PowerShell script loads the server's
// module, lists each job with its last session as JSON, and each job becomes a
// check. A failure comes back as a diagnostic text instead.
#pragma once

#include <string>
#include <vector>

#include "monitor/check.h"
#include "probes/veeam/veeam_facts.h"

namespace korvid::probes {

// The module manifest, found through the registry's CorePath or the two
// standard install folders; empty when none exists.
std::string vbrModulePath(const VeeamCalls& facts);

// pwsh from the search path's folders that only the administrators can write,
// else PowerShell 7's standard path, else Windows PowerShell from the system
// folder; empty when there is none of them.
std::string vbrShell(const VeeamCalls& facts);

// The one-line PowerShell 7 script for a module path (empty: load by name).
std::string vbrPSCommand(const std::string& modulePath);

struct VBRAnswer {
  std::vector<monitor::Check> checks;  // one per job, or none
  std::string error;                   // empty unless the server could not be asked
};

// Runs the script bound to ctx. A non-empty list comes with an empty error; an
// empty list with an empty error means the server has no job.
VBRAnswer vbrSessions(const ContextPtr& ctx, const VeeamCalls& facts, Duration staleAfter);

}  // namespace korvid::probes

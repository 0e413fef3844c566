// The service management subcommands: install, remove, update and reset of the
// agent's own Windows service.
#pragma once

#include <string>

#include "agent/options.h"
#include "base/error.h"

namespace korvid::agent {

// Runs the subcommand named on the command line. Names are compared exactly;
// install refuses an empty key before touching anything.
Error handleService(const std::string& name, const options& o);

Error install(const options& o);
Error remove(const options& o);
Error update(const options& o);
// Clears the agent's memory but keeps its identity, stopping and restarting the
// service around the reset when it runs.
Error resetWithService(const options& o);

}  // namespace korvid::agent

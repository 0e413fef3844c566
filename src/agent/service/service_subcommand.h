// The service subcommand named on the command line (install, remove, update,
// reset), run against this system's service manager, files and clock.
#pragma once

#include <ostream>
#include <string>

#include "agent/options.h"
#include "agent/service/service_commands.h"
#include "base/error.h"

namespace korvid::agent {

// The system's manager, files and clock, printing on out.
ServiceCommandEnv systemServiceCommandEnv(std::ostream& out);

// Runs the subcommand named on the command line, printing on standard output.
// Names are compared exactly; install refuses an empty key before touching
// anything.
Error handleService(const std::string& name, const options& o);
Error handleService(const std::string& name, const options& o, const ServiceCommandEnv& env);

}  // namespace korvid::agent

// This process: its environment, its arguments, its executable, its rights and
// who started it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

// An environment variable; nothing when unset.
std::optional<std::string> getEnv(const std::string& name);

// The program's arguments after its own name, in UTF-8 (Windows hands main()
// its arguments in the ANSI code page, so they are read again there).
std::vector<std::string> commandLineArgs(int argc, char** argv);

// The full path of the running executable.
Result<std::string> executablePath();

// Whether this process runs with full rights: an elevated token on Windows, the
// effective user root elsewhere.
bool isElevated();

// True when the service control manager started this process; false also when
// that cannot be told.
bool startedByServiceManager();

}  // namespace korvid::platform

// The narrow facilities the rest of korvid asks of the operating system. One
// backend is compiled per build: win32/ on Windows, host/ elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvid::platform {

// The path separator of this platform ('\\' on Windows, '/' elsewhere).
char pathSeparator();
// Joins path elements with the platform's separator, without doubling it.
std::string joinPath(std::initializer_list<std::string_view> parts);
// The folder part of a path (everything before the last separator), "." if none.
std::string dirName(std::string_view path);

// An environment variable; nothing when unset.
std::optional<std::string> getEnv(const std::string& name);

// The machine-wide program data folder: %ProgramData% (C:\ProgramData when empty)
// on Windows; $ProgramData, else /var/lib, elsewhere.
std::string programDataDir();

// Local zone offset in seconds east of UTC at a Unix time.
int localUtcOffset(int64_t unixSeconds);

// The program's arguments after its own name, in UTF-8 (Windows hands main()
// its arguments in the ANSI code page, so they are read again there).
std::vector<std::string> commandLineArgs(int argc, char** argv);

// True when the service control manager started this process; false also when
// that cannot be told.
bool startedByServiceManager();

}  // namespace korvid::platform

namespace korvid::platform {

// The machine's host name; empty when it cannot be read.
std::string hostName();
// Whether this process runs with full rights: an elevated token on Windows, the
// effective user root elsewhere.
bool isElevated();

}  // namespace korvid::platform

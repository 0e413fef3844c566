// Where the programs the agent starts are found. The agent runs as LocalSystem
// (root elsewhere): a program taken from a folder an ordinary user can write to
// would run with those rights, so the tools it relies on come from the system's
// own folder, and a search of PATH for them passes over folders that are not
// the system's or the administrators' alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvid::platform {

// Says whether a folder (or a program file) may be used; given a full path.
using PathFilter = std::function<bool(const std::string&)>;

// The walk of lookPath, trying a folder of the search path only when
// folderAllowed says so and a program found there only when programAllowed
// says so. Either filter may be empty (everything allowed). A name with a
// folder in it is not searched: it is taken when programAllowed accepts it.
std::optional<std::string> searchPath(const std::string& name, const PathFilter& folderAllowed,
                                      const PathFilter& programAllowed);

// lookPath over the trusted folders only (trustedFolder, and on POSIX systems
// a program file that passes the same test).
std::optional<std::string> lookTrustedPath(const std::string& name);

// Whether only the system and the administrators can change what the folder
// holds: on Windows its owner is LocalSystem, the Administrators or
// TrustedInstaller and no entry of its access list lets anyone else write to
// it; elsewhere it is owned by root or the running user and not writable by
// its group or others. A folder that cannot be examined is not trusted.
bool trustedFolder(const std::string& path);

// The full path of a program the operating system ships, taken from its own
// folder (the system folder of Windows, so "wevtutil" is
// C:\Windows\System32\wevtutil.exe; relative is a path below it, with or
// without its extension) and never from PATH; nothing when it is not there.
std::optional<std::string> systemProgram(const std::string& relative);

}  // namespace korvid::platform

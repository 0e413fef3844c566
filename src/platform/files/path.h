// Paths: how this platform writes them, joins them, compares them, and where
// machine-wide program data lives.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::platform {

// The path separator of this platform ('\\' on Windows, '/' elsewhere).
char pathSeparator();
// Joins path elements with the platform's separator, without doubling it.
std::string joinPath(std::initializer_list<std::string_view> parts);
// The folder part of a path (everything before the last separator), "." if none.
std::string dirName(std::string_view path);

// Resolves "." and "..", collapses repeated separators and drops a trailing
// one. With sep '\\' both '\\' and '/' separate, and a drive ("C:") or a UNC
// share ("\\server\share") is kept as the root. ".." never climbs above the root.
std::string cleanPath(std::string_view path, char sep);

// The same with this platform's separator.
std::string cleanPath(std::string_view path);

// path made absolute against the current folder (not yet cleaned).
Result<std::string> absolutePath(const std::string& path);

// Whether two paths are equal once both are case-folded (Unicode folding).
bool equalFoldPaths(std::string_view a, std::string_view b);

// The machine-wide program data folder: on Windows the system's known folder
// (C:\\ProgramData when it cannot be told), whatever the process's environment
// says; elsewhere $ProgramData, else /var/lib.
std::string programDataDir();

// The folder the service manager gave this service for its state (systemd's
// $STATE_DIRECTORY, its first entry); nothing when there is none, and never on
// Windows.
std::optional<std::string> serviceStateDir();

}  // namespace korvid::platform

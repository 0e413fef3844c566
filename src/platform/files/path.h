// Paths: how this platform writes them, joins them, compares them, and where
// machine-wide program data lives.
#pragma once

#include <initializer_list>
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

// path made absolute against the current folder (not yet cleaned).
Result<std::string> absolutePath(const std::string& path);

// Whether two paths are equal once both are case-folded (Unicode folding).
bool equalFoldPaths(std::string_view a, std::string_view b);

// The machine-wide program data folder: %ProgramData% (C:\\ProgramData when empty)
// on Windows; $ProgramData, else /var/lib, elsewhere.
std::string programDataDir();

}  // namespace korvid::platform

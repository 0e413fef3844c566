// Paths and command lines of the installed service: the program named by the
// manager's command line, the comparison of two executable paths, and quoting
// by the Windows command-line rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid::agent {

// The program of a service command line: the text between the first pair of
// double quotes when it begins with one (nothing without a closing quote), else
// the text before the first space. Surrounding white space is ignored.
std::string binaryPathFromServiceConfig(std::string_view commandLine);

// Resolves "." and "..", collapses repeated separators and drops a trailing
// one. With sep '\\' both '\\' and '/' separate, and a drive ("C:") or a UNC
// share ("\\server\share") is kept as the root. ".." never climbs above the root.
std::string cleanPath(std::string_view path, char sep);

// Whether a and b name the same file once made absolute and cleaned, without
// regard to case (Unicode case folding). A failure to make a path absolute is
// returned.
Result<bool> sameExePath(const std::string& a, const std::string& b);

// One argument quoted so that the Windows command-line parser gives it back
// unchanged: as is when it holds no blank, tab or double quote; otherwise in
// double quotes, with backslashes doubled where they precede a quote.
std::string quoteCommandArg(std::string_view arg);

// The program and its arguments, each quoted when it needs it, joined by blanks.
std::string serviceCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace korvid::agent

// Paths of the installed service: the program named by the manager's command
// line, and the comparison of two executable paths.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::agent {

// The program of a service command line: the text between the first pair of
// double quotes when it begins with one (nothing without a closing quote), else
// the text before the first space. Surrounding white space is ignored.
std::string binaryPathFromServiceConfig(std::string_view commandLine);

// Whether a and b name the same file once made absolute and cleaned, without
// regard to case (Unicode case folding). A failure to make a path absolute is
// returned.
Result<bool> sameExePath(const std::string& a, const std::string& b);

}  // namespace korvid::agent

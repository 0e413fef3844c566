// The Windows command line of a program and its arguments. Windows hands a
// program one string; the C runtime and CommandLineToArgvW split it again by
// their rules (blanks separate, double quotes group, backslashes escape only
// before a quote). Quoting by those rules gives every argument back intact.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvid::platform {

// One argument quoted for that parsing; unchanged when it needs no quotes.
std::string quoteWindowsArg(std::string_view arg);

// The program's name, then each argument, separated by blanks. The name is
// parsed by simpler rules (no escapes), so it is only wrapped in quotes.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace korvid::platform

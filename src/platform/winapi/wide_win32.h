// UTF-8 ⇄ UTF-16 at the edge of the Win32 backend.
#pragma once

#include <string>
#include <string_view>

namespace korvid::platform {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// A UTF-8 path as the wide calls take it, with backslashes for separators.
std::wstring winPath(std::string_view path);

}  // namespace korvid::platform

/*
 * Converts between UTF-8 and UTF-16 by asking Windows for the length first and then filling a
 * string of exactly that size.
 */
#include "platform/winapi/wide_win32.h"

#include <windows.h>

namespace korvid::platform {

std::wstring widen(std::string_view s) {
  // The conversion call rejects a length of zero, so empty input returns before it.
  if (s.empty()) return {};
  // The explicit length means no terminator is counted: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring winPath(std::string_view path) {
  std::wstring w = widen(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

}  // namespace korvid::platform

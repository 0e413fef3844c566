/*
 * Tells the machine's DNS host name and whether the process runs elevated; a failed query gives an
 * empty name or false.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

namespace {
// Closes the process token on every way out.
struct ScopedHandle {
  HANDLE h = nullptr;
  ~ScopedHandle() {
    if (h) CloseHandle(h);
  }
};
}  // namespace

std::string hostName() {
  DWORD n = 0;
  // Called without a buffer to learn the size, closing null included. The second call sets n to
  // the length without it.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) return {};
  buf.resize(n);
  return narrow(buf);
}

bool isElevated() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.h, TokenElevation, &elevation, sizeof elevation, &size))
    return false;
  return elevation.TokenIsElevated != 0;
}

}  // namespace korvid::platform

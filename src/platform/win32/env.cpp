/*
 * Reads the environment and the local time offset from Windows, converting text between the
 * program's narrow strings and the system's wide ones.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

char pathSeparator() { return '\\'; }

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // n counts the closing null and got doesn't: for "abc" they are 4 and 3, and the resize drops
  // the null.
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  return narrow(buf);
}

std::string programDataDir() {
  auto v = getEnv("ProgramData");
  return v && !v->empty() ? *v : std::string("C:\\ProgramData");
}

int localUtcOffset(int64_t unixSeconds) {
  // FILETIME counts 100 ns units from 1601-01-01.
  ULONGLONG ft = static_cast<ULONGLONG>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME utc{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
  SYSTEMTIME su, sl;
  if (!FileTimeToSystemTime(&utc, &su) || !SystemTimeToTzSpecificLocalTime(nullptr, &su, &sl))
    return 0;
  FILETIME lf;
  if (!SystemTimeToFileTime(&sl, &lf)) return 0;
  ULONGLONG l = (static_cast<ULONGLONG>(lf.dwHighDateTime) << 32) | lf.dwLowDateTime;
  // Signed, as zones west of UTC are negative. Two hours ahead gives 72000000000 units, so 7200
  // seconds.
  return static_cast<int>((static_cast<long long>(l) - static_cast<long long>(ft)) / 10000000LL);
}

}  // namespace korvid::platform

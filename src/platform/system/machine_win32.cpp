/*
 * Answers questions about the Windows machine: its DNS name, the local offset from UTC at a given
 * instant, the tick count and whether it has a registry. The functions share no state.
 */
#include <windows.h>

#include "platform/system/machine.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

std::string hostName() {
  DWORD n = 0;
  // With no buffer, this call only puts the needed length, terminator included, in n. The second
  // call sets n to the length without it.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) return {};
  buf.resize(n);
  return narrow(buf);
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
  // For a zone two hours ahead, 72000000000 / 10000000 gives 7200 seconds; the signed casts let
  // zones behind UTC come out negative.
  return static_cast<int>((static_cast<long long>(l) - static_cast<long long>(ft)) / 10000000LL);
}

uint64_t tickCount64() { return GetTickCount64(); }

bool hasRegistry() { return true; }

}  // namespace korvid::platform

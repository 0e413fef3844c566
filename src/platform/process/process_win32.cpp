/*
 * Answers questions about the running process through the wide Win32 calls, with narrow turning
 * their UTF-16 into strings. Nothing is kept between calls; each one asks Windows again. Failure
 * looks different by function: an error for the executable path, an empty list for the arguments,
 * false for the two yes-or-no questions.
 */
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <iterator>
#include <string_view>

#include "platform/process/process.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  // Without a buffer the call returns the size needed, terminating null included; with one, the
  // length without it. A value of "abc" gives 4 here and 3 below, hence the second resize.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  return narrow(buf);
}

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  // The array and its strings are one block, freed once after the last copy.
  LocalFree(wargv);
  return args;
}

namespace {


DWORD parentProcessId() {
  ScopedHandle snap{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snap.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set beforehand.
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e))
    if (e.th32ProcessID == self) return e.th32ParentProcessID;
  return 0;
}

}  // namespace

// The service control manager starts services itself: the parent process is
// services.exe. A console start has a shell or another program as parent.
bool startedByServiceManager() {
  DWORD parent = parentProcessId();
  if (parent == 0) return false;
  ScopedHandle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent)};
  if (!p.get()) return false;
  wchar_t image[MAX_PATH * 2];
  DWORD n = static_cast<DWORD>(std::size(image));
  if (!QueryFullProcessImageNameW(p.get(), 0, image, &n)) return false;
  // On success n has become the path's length, without the null.
  std::wstring_view path(image, n);
  size_t slash = path.find_last_of(L"\\/");
  std::wstring_view base = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  constexpr std::wstring_view kServices = L"services.exe";
  return CompareStringOrdinal(base.data(), static_cast<int>(base.size()), kServices.data(),
                              static_cast<int>(kServices.size()), TRUE) == CSTR_EQUAL;
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError(GetLastError());
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n means a
    // whole path. Doubling from 260 ends at 33280, the last size tried.
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    if (buf.size() >= 32768) return lastError(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

bool isElevated() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return false;
  return elevation.TokenIsElevated != 0;
}

}  // namespace korvid::platform

/*
 * Gives the program's arguments as narrow strings and tells a service start from a console start
 * by the parent process's image name. A failed query along the way counts as a console start.
 */
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <iterator>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

namespace {

// Tests both failure values: OpenProcess returns null, the snapshot INVALID_HANDLE_VALUE.
struct ScopedHandle {
  HANDLE h = nullptr;
  ~ScopedHandle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

DWORD parentProcessId() {
  ScopedHandle snap{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snap.h == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set beforehand.
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snap.h, &e); more; more = Process32NextW(snap.h, &e))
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
  if (!p.h) return false;
  wchar_t image[MAX_PATH * 2];
  DWORD n = static_cast<DWORD>(std::size(image));
  if (!QueryFullProcessImageNameW(p.h, 0, image, &n)) return false;
  std::wstring_view path(image, n);
  size_t slash = path.find_last_of(L"\\/");
  std::wstring_view base = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  constexpr std::wstring_view kServices = L"services.exe";
  // Compares the last path component without regard to case, so "C:\Windows\System32\Services.exe"
  // matches.
  return CompareStringOrdinal(base.data(), static_cast<int>(base.size()), kServices.data(),
                              static_cast<int>(kServices.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace korvid::platform

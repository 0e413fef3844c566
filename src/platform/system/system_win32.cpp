#include <windows.h>

#include "platform/system/system.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {
namespace {

using GetSystemTimesFn = BOOL(WINAPI*)(LPFILETIME, LPFILETIME, LPFILETIME);
using GlobalMemoryStatusExFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

// A kernel32 entry point, or the error that kept it from being resolved.
template <class Fn>
struct Entry {
  Fn fn = nullptr;
  DWORD error = 0;
};

struct Kernel32 {
  Entry<GetSystemTimesFn> getSystemTimes;
  Entry<GlobalMemoryStatusExFn> globalMemoryStatusEx;
};

template <class Fn>
Entry<Fn> resolve(HMODULE lib, DWORD loadError, const char* name) {
  if (!lib) return {nullptr, loadError};
  FARPROC p = GetProcAddress(lib, name);
  if (!p) return {nullptr, GetLastError()};
  // Through void(*)() so that GCC accepts the cast to the real signature.
  return {reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p)), 0};
}

// Loaded from the system directory only, so that no kernel32.dll planted beside
// the executable is picked up. The module stays loaded for the life of the
// process: probe tasks may call through it until the very end.
const Kernel32& kernel32() {
  static const Kernel32 k = [] {
    HMODULE lib = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD loadError = lib ? 0 : GetLastError();
    Kernel32 r;
    r.getSystemTimes = resolve<GetSystemTimesFn>(lib, loadError, "GetSystemTimes");
    r.globalMemoryStatusEx =
        resolve<GlobalMemoryStatusExFn>(lib, loadError, "GlobalMemoryStatusEx");
    return r;
  }();
  return k;
}

uint64_t fromFiletime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

Result<SystemTimes> systemTimes() {
  const auto& e = kernel32().getSystemTimes;
  if (!e.fn) return lastError(e.error);
  FILETIME idle{}, kernel{}, user{};
  if (!e.fn(&idle, &kernel, &user)) return lastError(GetLastError());
  return SystemTimes{fromFiletime(idle), fromFiletime(kernel), fromFiletime(user)};
}

Result<MemoryStatus> memoryStatus() {
  const auto& e = kernel32().globalMemoryStatusEx;
  if (!e.fn) return lastError(e.error);
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof(ms);  // 64: the call refuses any other size
  if (!e.fn(&ms)) return lastError(GetLastError());
  MemoryStatus r;
  r.MemoryLoad = ms.dwMemoryLoad;
  r.TotalPhys = ms.ullTotalPhys;
  r.AvailPhys = ms.ullAvailPhys;
  r.TotalPageFile = ms.ullTotalPageFile;
  r.AvailPageFile = ms.ullAvailPageFile;
  r.TotalVirtual = ms.ullTotalVirtual;
  r.AvailVirtual = ms.ullAvailVirtual;
  r.AvailExtendedVirtual = ms.ullAvailExtendedVirtual;
  return r;
}

static_assert(sizeof(MEMORYSTATUSEX) == 64, "the memory status structure is 64 bytes");

}  // namespace korvid::platform

#include <windows.h>

#include "child_process_support.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::testing {

// Wine runs the tests with the Linux path of the helper; as Windows sees the
// Linux file system it lies on drive Z:.
std::string childHelperPath() {
  std::string p = KORVID_CHILD_HELPER;
  if (!p.empty() && p[0] == '/') {
    for (char& c : p) c = c == '/' ? '\\' : c;
    p = "Z:" + p;
  }
  return p;
}

bool processGone(int64_t pid, std::chrono::milliseconds within) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  DWORD r = WaitForSingleObject(h, static_cast<DWORD>(within.count()));
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

void killProcess(int64_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

void setEnvForTest(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(platform::widen(name).c_str(), platform::widen(value).c_str());
}

}  // namespace korvid::testing

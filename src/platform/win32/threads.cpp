/*
 * Counts the calling process's threads by walking a snapshot of the system's threads.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "platform/threads.h"
#include "platform/win32/last_error.h"

namespace korvid::platform {

Result<size_t> processThreadCount() {
  // With TH32CS_SNAPTHREAD the process id argument is ignored and the threads of all processes are
  // captured, hence the owner test below.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return Error::New("CreateToolhelp32Snapshot : " + windowsErrorText(GetLastError()));
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{snap};
  const DWORD self = GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
    // The walk may overwrite dwSize, which must hold the full size before the next call.
    entry.dwSize = sizeof entry;
  }
  return count;
}

}  // namespace korvid::platform

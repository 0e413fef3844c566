/*
 * Counts the process's threads by walking a snapshot and keeping the entries this process owns.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "platform/process/threads.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {

Result<size_t> processThreadCount() {
  // The snapshot covers the whole system whatever process ID is passed, hence the owner check
  // below.
  ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap)
    return Error::New("CreateToolhelp32Snapshot : " + windowsErrorText(GetLastError()));
  const DWORD self = GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap.get(), &entry); more; more = Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
    entry.dwSize = sizeof entry;
  }
  return count;
}

}  // namespace korvid::platform

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/files/path.h"
#include "platform/process/process.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

char pathSeparator() { return '\\'; }

Result<std::string> absolutePath(const std::string& path) {
  std::wstring w = widen(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return lastError(GetLastError());
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return lastError(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
  out.resize(n);
  return narrow(out);
}

bool equalFoldPaths(std::string_view a, std::string_view b) {
  std::wstring wa = widen(a), wb = widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string programDataDir() {
  // The known folder, not %ProgramData%: a console's environment may name
  // another folder than the service manager's, and the fleet key written by
  // install must be where the service looks.
  PWSTR known = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &known);
  std::string out = SUCCEEDED(hr) && known ? narrow(known) : std::string();
  CoTaskMemFree(known);
  return out.empty() ? std::string("C:\\ProgramData") : out;
}

std::optional<std::string> serviceStateDir() { return std::nullopt; }

}  // namespace korvid::platform

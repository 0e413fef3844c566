#include <windows.h>

#include "platform/restarts.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

uint64_t tickCount64() { return GetTickCount64(); }

bool hasRegistry() { return true; }

bool keyExists(const std::string& hklmPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(hklmPath).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace korvid::platform

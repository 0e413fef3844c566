/*
 * Opens a key under HKEY_LOCAL_MACHINE for each call and keeps nothing between calls. Paths and
 * names are widened on the way in, and text is narrowed on the way out.
 */
#include <windows.h>

#include "platform/system/registry_value.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {


// Longer values are not paths or names: refusing them bounds what is read.
constexpr DWORD kMaxValueBytes = 64 * 1024;

}  // namespace

bool keyExists(const std::string& path) {
  ScopedRegKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, KEY_QUERY_VALUE, key.put()) ==
         ERROR_SUCCESS;
}

Result<std::string> regString(const std::string& path, const std::string& value) {
  ScopedRegKey key;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, KEY_QUERY_VALUE, key.put());
  if (rc != ERROR_SUCCESS) return wrapf("RegOpenKeyEx " + path + " : ", lastError(rc));
  std::wstring name = widen(value);
  DWORD type = 0, size = 0;
  // The first query fetches only type and size, so that a value of the wrong kind or too long is
  // refused before a buffer is allocated.
  rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return wrapf("RegQueryValueEx " + value + " : ", lastError(rc));
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    return Error::New("RegQueryValueEx " + value + " : valeur qui n'est pas du texte");
  if (size > kMaxValueBytes) return Error::New("RegQueryValueEx " + value + " : valeur trop longue");
  // The extra character makes room for an odd byte count: 11 bytes give 6 characters, or 12 bytes.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                        &got);
  if (rc != ERROR_SUCCESS) return wrapf("RegQueryValueEx " + value + " : ", lastError(rc));
  // The size returned is in bytes. Registry text may be stored with no terminator, one or several,
  // so they are stripped rather than counted on.
  buf.resize(got / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  return narrow(buf);
}

}  // namespace korvid::platform

#include "platform/com/com_win32.h"

#include <cstdio>

#include "base/text.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

Result<ComApartment> ComApartment::enter() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return wrapf("CoInitializeEx : ", comError(hr));
  ComApartment a;
  a.entered_ = true;  // S_OK and S_FALSE alike
  return a;
}

ScopedVariant ScopedVariant::text(std::string_view utf8) {
  ScopedVariant v;
  std::wstring w = widen(utf8);
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  if (!v.v_.bstrVal) v.v_.vt = VT_EMPTY;  // out of memory: the call then fails on its own
  return v;
}

ScopedVariant ScopedVariant::int32(LONG n) {
  ScopedVariant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = n;
  return v;
}

Error comError(HRESULT hr, const EXCEPINFO* info) {
  HRESULT code = hr;
  std::string text;
  if (info) {
    // An automation exception names the real failure in scode; its description
    // is the server's own account of it.
    if (hr == DISP_E_EXCEPTION && FAILED(info->scode)) code = info->scode;
    if (info->bstrDescription)
      text = std::string(trimSpace(narrow(std::wstring_view(
          info->bstrDescription, SysStringLen(info->bstrDescription)))));
  }
  if (text.empty()) text = messageText(static_cast<DWORD>(code));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  text = text.empty() ? "erreur COM " + std::string(hex) : text + " (" + hex + ")";
  return Error::WithCode(std::move(text), static_cast<int32_t>(code));
}

}  // namespace korvid::platform

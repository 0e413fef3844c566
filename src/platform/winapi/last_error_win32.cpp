#include "platform/winapi/last_error_win32.h"

#include <iterator>

#include "base/text.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

std::string windowsErrorText(DWORD code) {
  // A fixed buffer spares the LocalFree of FORMAT_MESSAGE_ALLOCATE_BUFFER; system
  // messages are far shorter than this.
  wchar_t buf[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
  if (n == 0) return "erreur Windows " + std::to_string(code);
  std::string text = narrow(std::wstring_view(buf, n));
  return std::string(trimSpace(text));
}

Error lastError(DWORD code) { return Error::New(windowsErrorText(code)); }

}  // namespace korvid::platform

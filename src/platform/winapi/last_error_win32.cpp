/*
 * Turns a Win32 error code into UTF-8 text and then into an Error, each function building on the
 * one before it.
 */
#include "platform/winapi/last_error_win32.h"

#include <iterator>

#include "base/text.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

std::string messageText(DWORD code, HMODULE module) {
  // A fixed buffer spares the LocalFree of FORMAT_MESSAGE_ALLOCATE_BUFFER;
  // messages are far shorter than this.
  wchar_t buf[1024];
  const DWORD from = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  // Ignoring inserts leaves placeholders such as %1 in the text, because no arguments are passed
  // to fill them.
  DWORD n = FormatMessageW(from | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0, buf,
                           static_cast<DWORD>(std::size(buf)), nullptr);
  // Zero also covers a message too long for buf; windowsErrorText then shows the number instead,
  // as in "erreur Windows 1234".
  if (n == 0) return {};
  return std::string(trimSpace(narrow(std::wstring_view(buf, n))));
}

std::string windowsErrorText(DWORD code) {
  std::string text = messageText(code);
  return text.empty() ? "erreur Windows " + std::to_string(code) : text;
}

Error lastError(DWORD code) { return Error::New(windowsErrorText(code)); }

}  // namespace korvid::platform

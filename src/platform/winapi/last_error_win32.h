// The system's own text for a Win32 error code, as errors of the backend carry it.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace korvid::platform {

// FormatMessage's text for code from module's message table (nullptr: the
// system's), in the system's language, white space trimmed; empty when there
// is none.
std::string messageText(DWORD code, HMODULE module = nullptr);
// messageText(code), or "erreur Windows <code>" when the system has no text for it.
std::string windowsErrorText(DWORD code);
// An error whose text is windowsErrorText(code).
Error lastError(DWORD code);

}  // namespace korvid::platform

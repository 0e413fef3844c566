#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/process/console_text.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

namespace {

// A console shows UTF-16 characters whatever its code page; the bytes that the
// C library writes would be read in that code page (850, 1252…) instead.
bool writeToConsole(HANDLE h, std::string_view utf8) {
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  std::wstring text = widen(utf8);
  const wchar_t* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Bounded pieces (older consoles refuse very long writes), never cutting a
    // surrogate pair in two.
    size_t piece = std::min<size_t>(left, 8192);
    if (piece < left && IS_HIGH_SURROGATE(at[piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(h, at, static_cast<DWORD>(piece), &written, nullptr) || written == 0)
      break;
    at += written;
    left -= written;
  }
  return true;
}

}  // namespace

void writeStd(StdStream stream, std::string_view utf8) {
  FILE* f = stream == StdStream::Output ? stdout : stderr;
  // What the C library still holds for this stream goes first.
  std::fflush(f);
  HANDLE h = GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (writeToConsole(h, utf8)) return;
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fflush(f);
}

}  // namespace korvid::platform

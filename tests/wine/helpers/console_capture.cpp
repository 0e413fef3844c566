// Test helper: runs a program in a console of its own and writes what that
// console shows afterwards, as UTF-8 text, to a file. A test reads there what an
// operator would have read on the screen, which a redirected stream cannot
// show: a program may write differently to a console than to a file.
// Usage: console_capture OUTFILE PROGRAM [ARG...]; exits with the program's status
// (or 125 when the capture itself failed).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "console_capture: %s (%lu)\n", what, GetLastError());
  return 125;
}

// The command line of everything after the output file, as it was given.
std::wstring childCommandLine() {
  std::wstring line = GetCommandLineW();
  // Skip two arguments (this program and OUTFILE) by the usual quoting rules.
  size_t i = 0;
  for (int skipped = 0; skipped < 2; ++skipped) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      if (line[i] == L'"') quoted = !quoted;
      ++i;
    }
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_capture OUTFILE PROGRAM [ARG...]\n");
    return 125;
  }
  // The console this program was started in (Wine gives one to a program
  // started from a terminal), else a new one (which Wine can only make with a display).
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&inherit](const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE screen = open(L"CONOUT$");
  if (screen == INVALID_HANDLE_VALUE) {
    FreeConsole();
    if (!AllocConsole()) return failed("AllocConsole");
    screen = open(L"CONOUT$");
  }
  HANDLE keyboard = open(L"CONIN$");
  if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) return failed("no console");
  // Wide enough that no line of the program wraps.
  constexpr SHORT kWidth = 400, kHeight = 300;
  if (!SetConsoleScreenBufferSize(screen, COORD{kWidth, kHeight})) return failed("buffer size");
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!GetConsoleScreenBufferInfo(screen, &before)) return failed("screen info");

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = keyboard;
  si.hStdOutput = screen;
  si.hStdError = screen;
  PROCESS_INFORMATION pi{};
  std::wstring command = childCommandLine();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return failed("CreateProcess");
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return failed("screen info");
  std::wstring shown;
  for (SHORT row = before.dwCursorPosition.Y; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(size_t(info.dwSize.X), L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, line.data(), DWORD(line.size()), COORD{0, row}, &read))
      return failed("ReadConsoleOutputCharacter");
    line.resize(read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    // The row the cursor stands on is empty after a final line end.
    if (row == info.dwCursorPosition.Y && line.empty()) break;
    shown += line + L"\n";
  }
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return failed("output file");
  std::string text = utf8(shown);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return int(status);
}

// Stands in, under Wine, for an outside tool the agent runs (wevtutil.exe,
// pwsh.exe): copied under the tool's name, it behaves as files beside it say.
// With BASE its own path without ".exe":
//   BASE.log              each run appends one line: its arguments, hex-encoded,
//                         separated by blanks, then the proxy variables it got
//   BASE.hang             when present, it sleeps instead of answering
//   BASE.<ARG2>.out       printed on stdout when present (ARG2: its second
//                         argument, the channel for wevtutil), else BASE.out
//   BASE.err              printed on stderr
//   BASE.exit             its exit status (0 when absent)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

void writeAll(HANDLE h, const std::string& data) {
  DWORD done = 0;
  size_t at = 0;
  while (at < data.size() &&
         WriteFile(h, data.data() + at, static_cast<DWORD>(data.size() - at), &done, nullptr)) {
    at += done;
  }
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string envValue(const wchar_t* name) {
  wchar_t buf[256];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, buf, 256);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "<unset>";
  return narrow(std::wstring(buf, n));
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string base = narrow(std::wstring(self, len));
  if (base.size() > 4) base.resize(base.size() - 4);

  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);

  std::string line;
  for (const auto& a : args) line += hex(a) + " ";
  line += "HTTP_PROXY=" + envValue(L"HTTP_PROXY") + " HTTPS_PROXY=" + envValue(L"HTTPS_PROXY") +
          " ALL_PROXY=" + envValue(L"ALL_PROXY") + " NO_PROXY=" + envValue(L"NO_PROXY") + "\n";
  std::ofstream(widen(base + ".log").c_str(), std::ios::app | std::ios::binary) << line;

  std::string ignored;
  if (readFile(base + ".hang", ignored)) Sleep(INFINITE);

  std::string out;
  if (args.size() < 2 || !readFile(base + "." + args[1] + ".out", out)) readFile(base + ".out", out);
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), out);
  std::string err;
  if (readFile(base + ".err", err)) writeAll(GetStdHandle(STD_ERROR_HANDLE), err);
  std::string code;
  if (readFile(base + ".exit", code)) return std::atoi(code.c_str());
  return 0;
}

// A small program the child-process tests run for real, on Linux and under
// Wine. Its first argument picks what it does:
//   args ARG...          prints each further argument, hex-encoded, one a line
//   env NAME...          prints every environment entry of each NAME, hex-encoded
//   exit CODE OUT ERR    writes OUT to stdout and ERR to stderr, exits with CODE
//   tree PIDFILE         starts "sleep" as its own child, writes "<own pid> <child pid>"
//                        to PIDFILE, then sleeps
//   sleep                sleeps (at most ten minutes)
//   close-and-sleep      closes stdout and stderr, then sleeps
//   escape               (not Windows) leaves a process outside its process group
//                        holding stdout for 20 s, prints that process's pid, exits 0
//   flood BYTES          writes BYTES bytes to stdout
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

void printHex(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string line;
  for (unsigned char c : s) {
    line.push_back(hex[c >> 4]);
    line.push_back(hex[c & 15]);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void sleepLong() { std::this_thread::sleep_for(std::chrono::minutes(10)); }

bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

#ifdef _WIN32
std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::vector<std::string> arguments() {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
  LocalFree(w);
  return args;
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  LPWCH block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p));
  FreeEnvironmentStringsW(block);
  return env;
}

int startTree(const std::string& pidFile) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"child_helper sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 2;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ofstream(pidFile + ".tmp") << GetCurrentProcessId() << " " << pi.dwProcessId << "\n";
  MoveFileExW(std::wstring(pidFile.begin(), pidFile.end()).append(L".tmp").c_str(),
              std::wstring(pidFile.begin(), pidFile.end()).c_str(), MOVEFILE_REPLACE_EXISTING);
  sleepLong();
  return 0;
}

void closeOutput() {
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

int startTree(const std::string& pidFile) {
  pid_t child = fork();
  if (child == 0) {
    sleepLong();
    _exit(0);
  }
  std::ofstream(pidFile + ".tmp") << getpid() << " " << child << "\n";
  std::rename((pidFile + ".tmp").c_str(), pidFile.c_str());
  sleepLong();
  return 0;
}

void closeOutput() {
  close(1);
  close(2);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  auto args = arguments();
  _setmode(_fileno(stdout), _O_BINARY);
#else
  auto args = arguments(argc, argv);
#endif
  if (args.size() < 2) return 2;
  const std::string mode = args[1];
  if (mode == "args") {
    for (size_t i = 2; i < args.size(); ++i) printHex(args[i]);
  } else if (mode == "env") {
    auto env = environment();
    for (size_t i = 2; i < args.size(); ++i) {
      for (const auto& e : env) {
        size_t eq = e.find('=', 1);
        if (eq == std::string::npos) continue;
#ifdef _WIN32
        if (equalFold(e.substr(0, eq), args[i])) printHex(e);
#else
        if (e.substr(0, eq) == args[i]) printHex(e);
#endif
      }
    }
  } else if (mode == "exit" && args.size() >= 5) {
    std::fputs(args[3].c_str(), stdout);
    std::fputs(args[4].c_str(), stderr);
    std::fflush(nullptr);
    return std::atoi(args[2].c_str());
  } else if (mode == "tree" && args.size() >= 3) {
    return startTree(args[2]);
  } else if (mode == "sleep") {
    sleepLong();
  } else if (mode == "close-and-sleep") {
    std::fflush(nullptr);
    closeOutput();
    sleepLong();
#ifndef _WIN32
  } else if (mode == "escape") {
    // The parent ends only once the child has left the process group: the
    // runner kills that group when the parent ends, and a slow fork (as under
    // ThreadSanitizer) would otherwise lose the race.
    int ready[2];
    if (pipe(ready) != 0) return 3;
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      setsid();  // out of the process group the runner kills
      close(ready[1]);
      std::this_thread::sleep_for(std::chrono::seconds(20));
      _exit(0);
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    return 0;
#endif
  } else if (mode == "flood" && args.size() >= 3) {
    long long left = std::atoll(args[2].c_str());
    std::string chunk(65536, 'x');
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())));
      if (std::fwrite(chunk.data(), 1, n, stdout) != n) return 3;
      left -= static_cast<long long>(n);
    }
  } else {
    return 2;
  }
  std::fflush(nullptr);
  (void)equalFold;
  return 0;
}

/*
 * Answers questions about the running process from the C library, POSIX calls and Linux's /proc,
 * keeping no state between calls.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process/process.h"

namespace korvid::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

Result<std::string> executablePath() {
  std::error_code ec;
  // The kernel points this link at the running binary, so the answer depends neither on argv[0]
  // nor on the working directory.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::New("executable path: " + ec.message());
  return p.string();
}

bool isElevated() { return geteuid() == 0; }

// There is no Windows service control manager here.
bool startedByServiceManager() { return false; }

}  // namespace korvid::platform

// Finding programs on POSIX systems: the PATH walk, the system's own program
// folders, and the trust put in a folder or a program from its owner and mode.
#include "platform/process/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace korvid::platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool allows(const PathFilter& filter, const std::string& path) { return !filter || filter(path); }

// Owned by root or by the user the agent runs as, and writable by no one else.
bool trustedEntry(const std::string& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedProgram(const std::string& path) { return trustedEntry(path, false); }

}  // namespace

std::optional<std::string> searchPath(const std::string& name, const PathFilter& folderAllowed,
                                      const PathFilter& programAllowed) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name) && allows(programAllowed, name)) return name;
    return std::nullopt;
  }
  auto path = getEnv("PATH");
  if (!path) return std::nullopt;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    // A relative entry would find programs in whatever folder the agent runs in.
    if (dir.empty() || dir[0] != '/') continue;
    if (!allows(folderAllowed, dir)) continue;
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate) && allows(programAllowed, candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> lookPath(const std::string& name) { return searchPath(name, {}, {}); }

bool trustedFolder(const std::string& path) { return trustedEntry(path, true); }

std::optional<std::string> lookTrustedPath(const std::string& name) {
  return searchPath(name, trustedFolder, trustedProgram);
}

// The folders the system's packages install programs into, never PATH.
std::optional<std::string> systemProgram(const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return std::nullopt;
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string candidate = std::string(dir) + "/" + relative;
    if (isExecutableFile(candidate) && trustedProgram(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace korvid::platform

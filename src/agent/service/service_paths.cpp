/*
 * Extracts the program from a service's command line and decides whether two program paths match.
 */
#include "agent/service/service_paths.h"

#include "base/text.h"
#include "platform/files/path.h"

namespace korvid::agent {

std::string binaryPathFromServiceConfig(std::string_view commandLine) {
  std::string_view s = trimSpace(commandLine);
  if (!s.empty() && s.front() == '"') {
    size_t close = s.find('"', 1);
    if (close == std::string_view::npos) return {};
    // The length leaves out both quotes: for "C:\a b\k.exe" run, close is 13 and the 12 characters
    // from index 1 are taken.
    return std::string(s.substr(1, close - 1));
  }
  // Without a space, find gives npos and substr keeps the whole text.
  return std::string(s.substr(0, s.find(' ')));
}

Result<bool> sameExePath(const std::string& a, const std::string& b) {
  Result<std::string> absA = platform::absolutePath(a);
  if (!absA) return absA.error();
  Result<std::string> absB = platform::absolutePath(b);
  if (!absB) return absB.error();
  const char sep = platform::pathSeparator();
  return platform::equalFoldPaths(platform::cleanPath(*absA, sep), platform::cleanPath(*absB, sep));
}

}  // namespace korvid::agent

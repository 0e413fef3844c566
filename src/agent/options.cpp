#include "agent/options.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/files/path.h"

namespace korvid::agent {

std::string defaultIdentityPath() {
  // Under systemd the unit's StateDirectory= is the folder the agent may write.
  if (std::optional<std::string> given = platform::serviceStateDir())
    return platform::joinPath({*given, "identity"});
  return platform::joinPath({platform::programDataDir(), "Kestrelon", "korvid", "identity"});
}

std::string fleetKeyPath(std::string_view identityPath) {
  return platform::joinPath({platform::dirName(identityPath), "fleet-key"});
}

std::optional<std::string> readFleetKey(std::string_view identityPath) {
  // Paths are UTF-8 throughout; going through char8_t lets the Windows library
  // open non-ASCII paths instead of reading them in the ANSI code page.
  std::string path = fleetKeyPath(identityPath);
  std::u8string u8(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(u8), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string_view key = trimSpace(content.view());
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace korvid::agent

/*
 * Converts path text both ways through char8_t strings, which std::filesystem takes as UTF-8
 * whatever the system's narrow encoding is.
 */
#include "inventory/fs_path.h"

#include "base/text.h"
#include "platform/files/path.h"

namespace korvid::inventory {
namespace fs = std::filesystem;

fs::path fsPath(std::string_view utf8) {
  auto asU8 = [](std::string_view s) {
    return std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size());
  };
  try {
    // A path built from plain char would be read in the native narrow encoding, which on Windows
    // need not be UTF-8.
    return fs::path(asU8(utf8));
  } catch (const std::exception&) {
    // Only a UTF-16 system refuses bytes that do not decode.
    return fs::path(asU8(toValidUtf8(utf8)));
  }
}

std::string utf8Path(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string joinClean(std::string_view root, std::string_view rel) {
  return platform::cleanPath(platform::joinPath({root, rel}));
}

}  // namespace korvid::inventory

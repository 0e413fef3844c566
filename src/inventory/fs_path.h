// UTF-8 paths of the configuration tree ⇄ std::filesystem paths, and the joined,
// cleaned form that makes one file reached twice carry one name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvid::inventory {

// A file system path from UTF-8 text. Bytes that are not UTF-8 are kept as they
// are where names are bytes; on Windows, which names files in UTF-16, they
// become U+FFFD (such a name cannot exist there anyway).
std::filesystem::path fsPath(std::string_view utf8);
// The UTF-8 text of a path.
std::string utf8Path(const std::filesystem::path& p);

// rel under root, cleaned (platform::cleanPath).
std::string joinClean(std::string_view root, std::string_view rel);

}  // namespace korvid::inventory

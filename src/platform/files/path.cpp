// Path helpers shared by both backends; only the separator differs.
#include "platform/files/path.h"

#include <vector>

namespace korvid::platform {

// Works on paths purely as text: the file system is never asked, so links are not followed and
// nothing has to exist. Joining and taking the folder part leave "." and ".." as they are.
// Cleaning sets the root aside first, then resolves the other parts on a stack and writes them
// back with single separators.
std::string joinPath(std::initializer_list<std::string_view> parts) {
  const char sep = pathSeparator();
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != sep && out.back() != '/') out += sep;
    while (!out.empty() && (p.front() == sep || p.front() == '/') && p.size() > 1)
      p.remove_prefix(1);
    out += p;
  }
  return out;
}

std::string dirName(std::string_view path) {
  const char sep = pathSeparator();
  size_t i = path.find_last_of(sep == '/' ? std::string_view("/") : std::string_view("\\/"));
  if (i == std::string_view::npos) return ".";
  // "/a" gives "/" here, not an empty string.
  if (i == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, i));
}

namespace {

bool isSep(char c, char sep) { return c == sep || (sep == '\\' && c == '/'); }

// The root that cleaning keeps as written: "C:", "C:\", "\\server\share\", "/".
size_t rootLength(std::string_view p, char sep) {
  if (sep != '\\') return !p.empty() && p[0] == '/' ? 1 : 0;
  if (p.size() >= 2 && isSep(p[0], sep) && isSep(p[1], sep)) {
    // \\server\share, then the separator after it
    size_t i = 2;
    // Server, then share: for "\\server\share\x" i stops at 8, steps to 9 and stops at 14, so the
    // root is 15 characters long.
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !isSep(p[i], sep)) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    return i < p.size() ? i + 1 : i;
  }
  size_t n = 0;
  if (p.size() >= 2 && p[1] == ':') n = 2;
  if (n < p.size() && isSep(p[n], sep)) ++n;
  return n;
}

}  // namespace

std::string cleanPath(std::string_view path, char sep) {
  size_t rootLen = rootLength(path, sep);
  std::string root(path.substr(0, rootLen));
  for (char& c : root)
    if (isSep(c, sep)) c = sep;
  // A bare drive is not rooted: "C:\..\a" becomes "C:\a", but "C:..\a" keeps its "..", being
  // relative to that drive's current folder.
  const bool rooted = !root.empty() && root.back() == sep;

  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(rootLen);
  while (!rest.empty()) {
    size_t i = 0;
    while (i < rest.size() && !isSep(rest[i], sep)) ++i;
    std::string_view part = rest.substr(0, i);
    rest.remove_prefix(i < rest.size() ? i + 1 : i);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." must not be cancelled by the next one: "a/../../b" becomes "../b", and
      // "../../b" stays whole.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }

  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string cleanPath(std::string_view path) { return cleanPath(path, pathSeparator()); }

}  // namespace korvid::platform

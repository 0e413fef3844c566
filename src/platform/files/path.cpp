// Path helpers shared by both backends; only the separator differs.
#include "platform/files/path.h"

namespace korvid::platform {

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
  if (i == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, i));
}

}  // namespace korvid::platform

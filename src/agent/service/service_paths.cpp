#include "agent/service/service_paths.h"

#include "base/text.h"
#include "platform/files/path.h"
#include "platform/service/service_manager.h"

namespace korvid::agent {

std::string binaryPathFromServiceConfig(std::string_view commandLine) {
  std::string_view s = trimSpace(commandLine);
  if (!s.empty() && s.front() == '"') {
    size_t close = s.find('"', 1);
    if (close == std::string_view::npos) return {};
    return std::string(s.substr(1, close - 1));
  }
  return std::string(s.substr(0, s.find(' ')));
}

namespace {

bool isSep(char c, char sep) { return c == sep || (sep == '\\' && c == '/'); }

// The root that cleaning keeps as written: "C:", "C:\", "\\server\share\", "/".
size_t rootLength(std::string_view p, char sep) {
  if (sep != '\\') return !p.empty() && p[0] == '/' ? 1 : 0;
  if (p.size() >= 2 && isSep(p[0], sep) && isSep(p[1], sep)) {
    // \\server\share, then the separator after it
    size_t i = 2;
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

Result<bool> sameExePath(const std::string& a, const std::string& b) {
  Result<std::string> absA = platform::absolutePath(a);
  if (!absA) return absA.error();
  Result<std::string> absB = platform::absolutePath(b);
  if (!absB) return absB.error();
  const char sep = platform::pathSeparator();
  return platform::equalFoldPaths(cleanPath(*absA, sep), cleanPath(*absB, sep));
}

std::string quoteCommandArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Backslashes before a quote are doubled, then the quote escaped.
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  // Backslashes before the closing quote are doubled too.
  out.append(slashes, '\\');
  out += '"';
  return out;
}

std::string serviceCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out = quoteCommandArg(program);
  for (const auto& a : args) out += " " + quoteCommandArg(a);
  return out;
}

}  // namespace korvid::agent

/*
 * Answers the host-dependent path questions where '/' separates: the current folder comes from the
 * file system library, the data and state folders from environment variables read at each call. An
 * unset or empty variable leads to a fallback or to no value, not to an error.
 */
#include <clocale>
#include <cwctype>
#include <filesystem>

#include "base/text.h"
#include "platform/files/path.h"
#include "platform/process/process.h"

namespace korvid::platform {

char pathSeparator() { return '/'; }

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Error::New("current folder: " + ec.message());
  return cwd.string() + "/" + path;
}

bool equalFoldPaths(std::string_view a, std::string_view b) {
  // Simple case folding through the C library's Unicode tables of C.UTF-8.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  auto fold = [](std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
      Rune r = decodeRune(s, i);
      i += r.len;
      char32_t c = r.cp < 0 ? 0xFFFD : static_cast<char32_t>(r.cp);
      // Upper case first, then lower, so that letters sharing a capital meet: both "ς" and "σ" end
      // as "σ". Without the locale, code points are compared as they are.
      if (utf8) c = static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8), utf8));
      out += c;
    }
    return out;
  };
  return fold(a) == fold(b);
}

std::optional<std::string> serviceStateDir() {
  // systemd lists one folder per StateDirectory= entry, separated by colons.
  auto v = getEnv("STATE_DIRECTORY");
  if (!v || v->empty()) return std::nullopt;
  std::string first = v->substr(0, v->find(':'));
  // A value starting with a colon, such as ":/a", yields nothing; the second entry is not tried.
  if (first.empty()) return std::nullopt;
  return first;
}

std::string programDataDir() {
  auto v = getEnv("ProgramData");
  return v && !v->empty() ? *v : std::string("/var/lib");
}

}  // namespace korvid::platform

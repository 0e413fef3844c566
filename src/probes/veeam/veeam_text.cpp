/*
 * Shortens foreign text for display, working on bytes but moving over whole characters where white
 * space is collapsed. The helpers build on each other: compactMessage collapses before it cuts, so
 * runs of blanks do not use up its limit.
 */
#include "probes/veeam/veeam_text.h"

#include "base/text.h"

namespace korvid::probes {
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool inWord = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = spaceAt(s, i);
    if (n > 0) {
      inWord = false;
      i += n;
      continue;
    }
    // The blank is written only when a further word begins, so none is left at either end: " a
    // \r\n b " gives "a b".
    if (!inWord && !out.empty()) out.push_back(' ');
    inWord = true;
    size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeRune(s, i).len;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, n)) + "…";
}

std::string compactMessage(std::string_view s) { return cutBytes(collapseSpace(s), 300); }

std::string firstLine(std::string_view s) {
  size_t end = s.find_first_of("\r\n");
  if (end != std::string_view::npos) s = s.substr(0, end);
  return std::string(trimSpace(cutBytes(s, 120)));
}

}  // namespace korvid::probes

#include "probes/veeam/veeam_text.h"

#include "base/text.h"

namespace korvid::probes {
namespace {

// Length of the white-space character at s[i], 0 when it is none.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  Rune r = decodeRune(s, i);
  if (r.cp == 0x85 || r.cp == 0xA0 || r.cp == 0x1680 || (r.cp >= 0x2000 && r.cp <= 0x200A) ||
      r.cp == 0x2028 || r.cp == 0x2029 || r.cp == 0x202F || r.cp == 0x205F || r.cp == 0x3000)
    return r.len;
  return 0;
}

}  // namespace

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

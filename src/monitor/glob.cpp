#include "monitor/glob.h"

namespace korvid::monitor {

bool matchGlob(std::string_view pattern, std::string_view text) {
  size_t i = 0, k = 0;
  size_t star = 0, mark = 0;
  bool starSeen = false;
  while (i < text.size()) {
    if (k < pattern.size()) {
      char c = pattern[k];
      if (c == '?' || c == text[i]) {
        ++i;
        ++k;
        continue;
      }
      if (c == '*') {
        starSeen = true;
        star = k;
        mark = i;
        ++k;
        continue;
      }
    }
    if (!starSeen) return false;
    // Let the last star swallow one more byte and try the rest again.
    k = star + 1;
    i = ++mark;
  }
  while (k < pattern.size() && pattern[k] == '*') ++k;
  return k == pattern.size();
}

}  // namespace korvid::monitor

#include "base/text.h"
#include "inventory/directive_reader.h"

namespace korvid::inventory {

std::vector<std::string> splitDirective(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool started = false, quoted = false;
  for (size_t i = 0; i < line.size();) {
    const Rune r = decodeRune(line, i);
    const char c = line[i];
    i += r.len;
    if (r.cp < 0) {
      word += "\xEF\xBF\xBD";
      started = true;
    } else if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (started) words.push_back(std::move(word));
      word.clear();
      started = false;
    } else {
      word.append(line.substr(i - r.len, r.len));
      started = true;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace korvid::inventory

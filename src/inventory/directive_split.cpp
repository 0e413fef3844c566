/*
 * Cuts a line into words in a single pass, writing into the storage of the given WordList; the
 * vector form runs the same pass on its own list and copies the words out.
 */
#include "base/text.h"
#include "inventory/directive_reader.h"

namespace korvid::inventory {

void splitDirective(std::string_view line, WordList& out) {
  out.clear();
  // start() may move the pool's strings, so it is called only while this is null.
  std::string* word = nullptr;  // the word being built, once one has started
  bool quoted = false;
  const size_t n = line.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      quoted = !quoted;
      // A quote inside a word does not end it: a"b c"d is the single word ab cd.
      if (!word) word = &out.start();
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      word = nullptr;
      ++i;
    } else if (c < 0x80) {
      // A run of plain ASCII goes in at once: most lines hold nothing else.
      if (!word) word = &out.start();
      size_t j = i + 1;
      for (; j < n; ++j) {
        const unsigned char d = static_cast<unsigned char>(line[j]);
        if (d >= 0x80 || d == '"' || ((d == ' ' || d == '\t') && !quoted)) break;
      }
      word->append(line.data() + i, j - i);
      i = j;
    } else {
      if (!word) word = &out.start();
      const Rune r = decodeRune(line, i);
      // An invalid byte has length 1, so each one gets its own U+FFFD.
      if (r.cp < 0) {
        word->append("\xEF\xBF\xBD");
      } else {
        word->append(line.data() + i, r.len);
      }
      i += r.len;
    }
  }
}

std::vector<std::string> splitDirective(std::string_view line) {
  WordList list;
  splitDirective(line, list);
  const std::span<const std::string> words = list.words();
  return std::vector<std::string>(words.begin(), words.end());
}

}  // namespace korvid::inventory

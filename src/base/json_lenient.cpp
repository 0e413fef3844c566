/*
 * Prepares outside JSON for a parser and judges when enough of it has arrived. The repair pass
 * first replaces invalid UTF-8, then walks the text once, tracking whether it stands inside a
 * string, since escapes mean something only there. The end test scans the raw text without
 * building values or checking the grammar. Neither function keeps state between calls.
 */
#include "base/json_lenient.h"

#include "base/text.h"

namespace korvid {

namespace {

int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string lenientJsonText(std::string_view text) {
  const std::string s = toValidUtf8(text);
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    if (s[i + 1] != 'u') {  // a two-character escape, copied whole
      // Skipping the escaped character keeps the quote in \" from ending the string.
      out.append(s, i, 2);
      ++i;
      continue;
    }
    const int u = hex4(s, i + 2);
    if (isHighSurrogate(u) && s.compare(i + 6, 2, "\\u") == 0 && isLowSurrogate(hex4(s, i + 8))) {
      out.append(s, i, 12);
      i += 11;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(s, i, 2);  // the digits follow as they are
      ++i;
    }
  }
  return out;
}

bool firstValueEnded(std::string_view s) {
  size_t i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  const char c = s[i];
  if (c == '{' || c == '[' || c == '"') {
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
      const char d = s[i];
      if (inString) {
        if (d == '\\') ++i;
        else if (d == '"') {
          inString = false;
          if (depth == 0) return true;
        }
      } else if (d == '"') {
        inString = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth <= 0) return true;
      }
    }
    return false;
  }
  // Just the first letter and the length are tested: tru gives false, true gives true without a
  // following byte.
  for (std::string_view word : {"true", "false", "null"})
    if (c == word[0]) return s.size() - i >= word.size();
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t end = s.find_first_not_of("0123456789+-.eE", i);
    return end != std::string_view::npos;
  }
  return true;  // no value starts this way: more bytes change nothing
}

}  // namespace korvid

/*
 * Splits a query string into decoded name and value pairs, up to a limit set by the caller.
 * parseQuery() cuts at & and = first and percentDecode() decodes each piece afterwards, so an
 * encoded & or = stays part of its name or value.
 */
#include "query_text.h"

namespace korvid::cp {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A malformed or cut-off escape is kept as plain text: %41 becomes A (4 * 16 + 1 = 65), while
    // %4 and %zz stay.
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool parseQuery(std::string_view text, httplib::Params& out, size_t maxPairs) {
  size_t taken = 0;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Empty pairs do not count. With maxPairs 2 a third pair returns false, and the first two
    // remain in out.
    if (taken++ == maxPairs) return false;
    const size_t eq = pair.find('=');
    out.emplace(percentDecode(pair.substr(0, eq), true),
                eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true));
  }
  return true;
}

}  // namespace korvid::cp

// The text forms a URL and an HTML form carry: percent-encoded bytes, and
// name=value pairs joined by '&'.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvid::cp {

// Each "%XX" (two hex digits) becomes its byte, and '+' a space when
// plusIsSpace (forms and query strings, not paths). A '%' without two hex
// digits after it stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// Adds the pairs of "a=1&b=2" to out, names and values decoded; a pair without
// '=' has an empty value and empty pieces are skipped. At most maxPairs are
// taken: false when the text holds more.
bool parseQuery(std::string_view text, httplib::Params& out, size_t maxPairs = 256);

}  // namespace korvid::cp

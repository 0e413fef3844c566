// Character facts that Unicode defines and the agent needs without a locale:
// the simple lower-case mapping and what counts as printable. The data comes
// from tools/unicode/gen_tables.py (its Unicode version is kUnicodeVersion).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvid {

// The Unicode version the tables follow ("14.0.0").
std::string_view unicodeVersion();

// The simple (one to one) lower-case mapping of a code point; itself when it
// has none.
int32_t simpleLower(int32_t cp);

// A letter, mark, number, punctuation or symbol, or the ASCII space: what can
// be written as it is. Separators, controls, format characters, surrogates,
// private use and unassigned code points are not.
bool isPrint(int32_t cp);

// The text with every character mapped to its simple lower case; bytes that
// are not UTF-8 become U+FFFD.
std::string lowerUnicode(std::string_view s);

}  // namespace korvid

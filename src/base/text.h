// Small text helpers shared by every layer: Go-style quoting (%q), trimming,
// splitting, and the number forms that messages use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvid {

// Double-quoted with Go's escapes: \" \\ \n \t …, \xNN for invalid bytes and
// control bytes, \uNNNN / \UNNNNNNNN for other unprintable characters —
// unassigned code points included (isPrint, base/unicode.h).
std::string quote(std::string_view s);

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);
bool isBlank(std::string_view s);

// Every piece between separators, empty pieces included ("a,,b" gives 3).
std::vector<std::string> split(std::string_view s, char sep);

std::string asciiLower(std::string_view s);

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);
// %XX escapes undone; a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);

// "%.Nf" with exact decimal rounding (ties to even on the exact binary value).
std::string fixed(double v, int decimals);
// Fewest digits that read back as the same double, never an exponent (90, 85.5).
std::string plainShortest(double v);
// Go's %v of a float64: shortest, exponent form below 1e-4 or from 1e21.
std::string formatG(double v);

// A whole decimal double (sign, fraction, exponent); nothing when malformed or
// out of range. Hexadecimal forms and inf/nan words are refused.
std::optional<double> parseDouble(std::string_view s);

// Valid UTF-8 with every invalid byte sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);

// Decodes one UTF-8 character at s[i]; returns the code point and its length,
// or {-1, 1} for an invalid byte.
struct Rune {
  int32_t cp;
  size_t len;
};
Rune decodeRune(std::string_view s, size_t i);
// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void appendRune(std::string& out, int32_t cp);
// Writes the UTF-8 form of a Unicode scalar value (not checked: the caller has
// already replaced surrogates and values past U+10FFFF) at out, which has room
// for 4 bytes; returns the position after it. Inline for the log decoders' loops.
inline char* putRune(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The length of the white-space character (ASCII or Unicode space) at s[i], 0
// when it is none.
size_t spaceAt(std::string_view s, size_t i);

}  // namespace korvid

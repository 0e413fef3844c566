/*
 * Answers case and printability questions by binary search in sorted tables, after settling ASCII
 * by plain comparison. lowerUnicode puts both halves together: it decodes each non-ASCII
 * character, maps it with simpleLower and encodes the result again.
 */
#include "base/unicode.h"

#include <algorithm>

#include "base/text.h"

namespace korvid {
namespace {

// Covers lo, lo + stride and so on up to hi, each mapped by adding delta; with a stride of 2,
// every other code point in between stays as it is.
struct LowerRun {
  int32_t lo, hi, stride, delta;
};
struct CodeRange {
  int32_t lo, hi;
};

#include "base/unicode_tables.inc"

}  // namespace

std::string_view unicodeVersion() { return kUnicodeVersion; }

int32_t simpleLower(int32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  // The last run starting at or before cp; runs never overlap.
  const auto* end = std::end(kLowerRuns);
  const auto* it = std::upper_bound(std::begin(kLowerRuns), end, cp,
                                    [](int32_t c, const LowerRun& r) { return c < r.lo; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *(it - 1);
  if (cp > r.hi || (cp - r.lo) % r.stride != 0) return cp;
  return cp + r.delta;
}

bool isPrint(int32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  const auto* it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), cp,
                                    [](int32_t c, const CodeRange& r) { return c < r.lo; });
  // Only the range before it can hold cp; at the table's start there is none to look at.
  return it != std::begin(kPrintRanges) && cp <= (it - 1)->hi;
}

std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    const Rune r = decodeRune(s, i);
    i += r.len;
    appendRune(out, r.cp < 0 ? 0xFFFD : simpleLower(r.cp));
  }
  return out;
}

}  // namespace korvid

/*
 * Handles text at the byte and character level: decoding and repairing UTF-8, quoting, trimming,
 * splitting, percent-decoding, ASCII case folding, and converting doubles to and from decimal
 * text. decodeRune is the base for quote, spaceAt and toValidUtf8, which rely on the length it
 * reports. Number output goes from formatG to plainShortest and, for infinities and NaN, to fixed.
 * The functions share no mutable state.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/unicode.h"

namespace korvid {

// Requires i < s.size(). Failure is a code point of -1 with length 1, so a caller adding the
// length still moves on and retries at the next byte. E2 82 AC starts with 2, becomes 0x82 after
// the second byte and 0x20AC after the third.
Rune decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  int32_t cp, min;
  // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
  // neither range may lead.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + n > s.size()) return {-1, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused
  // too, as UTF-8 does not encode them.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, n};
}

namespace {

void hex(std::string& out, const char* prefix, uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, v);
  out += buf;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      // The raw byte is escaped, not a code point, so a stray FF appears as \xff and stays
      // distinguishable from a real U+FFFD.
      hex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (r.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrint(r.cp)) {
          out.append(s.substr(i, r.len));
        } else if (r.cp < 0x20 || r.cp == 0x7F) {
          hex(out, "\\x", static_cast<uint32_t>(r.cp), 2);
        } else if (r.cp < 0x10000) {
          hex(out, "\\u", static_cast<uint32_t>(r.cp), 4);
        } else {
          hex(out, "\\U", static_cast<uint32_t>(r.cp), 8);
        }
    }
    i += r.len;
  }
  return out + "\"";
}

// Returns the byte length of the space at i, or 0 for none, so trimSpace can use the result as its
// step. Invalid UTF-8 decodes to -1, matches nothing and counts as no space.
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

std::string_view trimSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) s.remove_prefix(n);
  // An ASCII byte always starts a character of its own, so an ASCII end is
  // trimmed from the back; only an end beyond ASCII needs the walk below.
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) {
    if (spaceAt(s, s.size() - 1) == 0) return s;
    s.remove_suffix(1);
  }
  // Walk forward so multi-byte spaces are recognised at the end as well.
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    n = spaceAt(s, i);
    if (n == 0) {
      Rune r = decodeRune(s, i);
      i += r.len;
      // keep marks the end of the last character that is no space; spaces inside the text survive
      // because a later character moves it past them.
      keep = i;
    } else {
      i += n;
    }
  }
  return s.substr(0, keep);
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    // The end of the text acts as a final separator, so n separators give n + 1 pieces: a,,b
    // yields an empty middle piece, and empty text yields one empty piece.
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it is. Decoded output is not
    // scanned again: %2541 becomes %41, not A.
    const int hi = s[i] == '%' && i + 2 < s.size() ? hexDigitValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hexDigitValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string plainShortest(double v) {
  if (!std::isfinite(v)) return fixed(v, 0);
  // The shortest digits come from the scientific form; the fixed form of
  // to_chars would print every exact digit of large values (1e23 as
  // 99999999999999991611392) where the shortest digits padded with zeros
  // read back just as well.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars accepts no leading plus, so that sign is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  int n = static_cast<int>(digits.size());
  // The digits stand for d.ddd times 10^exp. With digits 125, exp -3 gives 0.00125 and exp 1 gives
  // 12.5; digits 15 with exp 3 gets two zeros and gives 1500.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    out.append(static_cast<size_t>(exp + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp + 1));
  }
  return out;
}

std::string formatG(double v) {
  if (!std::isfinite(v)) return fixed(v, 0);
  // Zero is below 1e-4 and would otherwise take the scientific form.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  double a = std::fabs(v);
  if (a < 1e-4 || a >= 1e21) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes at least two exponent digits: 1e-07, 1e+21.
    size_t e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    char sign = exp[0] == '-' ? '-' : '+';
    if (exp[0] == '-' || exp[0] == '+') exp.erase(0, 1);
    if (exp.size() < 2) exp.insert(0, "0");
    return mant + "e" + sign + exp;
  }
  return plainShortest(v);
}

namespace {

// Whether a well-formed unsigned decimal number ("12.5e-3") is below one in
// magnitude (zero included), from its digits and exponent alone.
bool belowOne(std::string_view num) {
  size_t i = 0;
  int64_t intDigits = 0, leadingFracZeros = 0;
  bool nonZero = false;
  for (; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i)
    if (nonZero || num[i] != '0') nonZero = true, ++intDigits;
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i) {
      if (!nonZero && num[i] == '0') ++leadingFracZeros;
      else nonZero = true;
    }
  }
  if (!nonZero) return true;
  int64_t exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    const bool negExp = i < num.size() && num[i] == '-';
    if (i < num.size() && (num[i] == '-' || num[i] == '+')) ++i;
    for (; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i)
      exp = std::min<int64_t>(exp * 10 + (num[i] - '0'), int64_t(1) << 40);  // saturates
    if (negExp) exp = -exp;
  }
  // The first significant digit stands at 10^(magnitude - 1).
  const int64_t magnitude = (intDigits > 0 ? intDigits : -leadingFracZeros) + exp;
  // 12.5e-3 has two integer digits, so 2 - 3 = -1 and it is below one; 0.05e2 has one leading zero
  // after the point, so -1 + 2 = 1 and it is not.
  return magnitude <= 0;
}

}  // namespace

std::optional<double> parseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;  // one sign only
  // Only decimal forms: digits, one point, an exponent.
  bool digit = false;
  // This filter keeps out inf, nan and hexadecimal forms, which contain other letters. The order
  // of signs and points is left to from_chars, so 1.2.3 passes here and fails at the end check.
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-' && c != '_') {
      return std::nullopt;
    }
    if (c == '_') return std::nullopt;
  }
  if (!digit) return std::nullopt;
  double v = 0;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto r = std::from_chars(first, s.data() + s.size(), v, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code, so belowOne tells them apart:
  // 1e-400 becomes zero, 1e400 is refused.
  if (r.ec == std::errc::result_out_of_range && r.ptr == s.data() + s.size() && belowOne(body))
    return s[0] == '-' ? -0.0 : 0.0;  // too small for a double: zero, as a double reads it
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

void appendRune(std::string& out, int32_t cp) {
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[4];
  out.append(buf, putRune(buf, static_cast<uint32_t>(cp)));
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      // One U+FFFD per bad byte: a truncated E2 82 gives two. Each takes three bytes, so the
      // output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(s.substr(i, r.len));
      i += r.len;
    }
  }
  return out;
}

}  // namespace korvid

/*
 * Pins the exact output of the text helpers: quoting with Go's escapes, number formatting, UTF-8
 * repair and percent decoding. The tests feed them literal inputs and share no state, so they can
 * run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace korvid {
namespace {

// Broken UTF-8 and control bytes without a short escape are written as two hex digits per byte,
// while a valid but unprintable character is written by its code point, with four digits, or eight
// past U+FFFF. U+2010 and U+2027 are printable and stay, though U+2028 right after them is
// escaped.
TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"OK", R"("OK")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"<&>'", R"("<&>'")"},
      {"été 日本 😀 … \ufffd", "\"été 日本 😀 … \ufffd\""},
      // Invalid UTF-8 is shown byte by byte.
      {"\xff", R"("\xff")"},
      {"a\xc0\x80z", R"("a\xc0\x80z")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Unprintable characters: C1 controls, spaces other than ' ', format
      // characters, private use, non-characters.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u1680", R"("\u1680")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u202f", R"("\u202f")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\ufffe", R"("\ufffe")"},
      {"\U000e0041", R"("\U000e0041")"},
      {"\U000f0000", R"("\U000f0000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\u2010\u2027", "\"\u2010\u2027\""},
      // Unassigned code points are escaped too.
      {"\u0378", R"("\u0378")"},
      {"a\u0530b", R"("a\u0530b")"},
      {"\U0001fb93", R"("\U0001fb93")"},
      {"\U0003134b", R"("\U0003134b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// plainShortest writes no exponent even at 1e23. formatG still writes 0.0001 and 1e20 plainly but
// uses an exponent for 0.00001 and 1e21, with at least two exponent digits, where jsonNumber gives
// 1e-7 for the same value.
TEST(NumberText, ShortestDigitsInPlainAndGoFloatForms) {
  struct Case {
    double v;
    const char* plain;
    const char* g;
  };
  const Case cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {90, "90", "90"},
      {85.5, "85.5", "85.5"},
      {-0.5, "-0.5", "-0.5"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {1e-7, "0.0000001", "1e-07"},
      {123456.789, "123456.789", "123456.789"},
      {1e20, "100000000000000000000", "100000000000000000000"},
      // Shortest digits padded with zeros, not every exact binary digit.
      {999999999999999900000.0, "999999999999999900000", "999999999999999900000"},
      {1e21, "1000000000000000000000", "1e+21"},
      {1e23, "100000000000000000000000", "1e+23"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainShortest(c.v), c.plain) << c.plain;
    EXPECT_EQ(formatG(c.v), c.g) << c.g;
  }
  // 0.125 and 0.375 are exact in binary and lie halfway between two results, so the even last
  // digit decides: 2 and 8. 2.675 is stored slightly low, so it is no tie and goes down.
  EXPECT_EQ(fixed(0.125, 2), "0.12") << "exact half to even";
  EXPECT_EQ(fixed(0.375, 2), "0.38");
  EXPECT_EQ(fixed(2.675, 2), "2.67") << "2.67499999… in binary";
}

TEST(ToValidUtf8, ReplacesEachInvalidByte) {
  EXPECT_EQ(toValidUtf8("a\xff" "b"), "a\ufffd" "b");
  EXPECT_EQ(toValidUtf8("\xe2\x82"), "\ufffd\ufffd");
  EXPECT_EQ(toValidUtf8("été"), "été");
}


// A sign without two hexadecimal digits after it is copied as it stands, and decoding goes on with
// the next character. The row with %00 gives its length because the result starts with a zero
// byte.
TEST(PercentDecode, UndoesWholeEscapesOnly) {
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"p%40ss%3Aw%2fd", "p@ss:w/d"},
      {"%41%4a%6B", "AJk"},
      {"100%", "100%"},        // nothing after the sign
      {"%4", "%4"},            // one digit short at the end
      {"%zz%4g", "%zz%4g"},    // not hexadecimal
      {"a%2", "a%2"},
      {"%00x", std::string("\0x", 2)},
      {"%%41", "%A"},          // the first sign stays, the escape after it counts
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.want) << c.in;
  // Both letter cases give the same value, and -1 marks a character that is no digit, so callers
  // must test for it before combining two digits.
  EXPECT_EQ(hexDigitValue('f'), 15);
  EXPECT_EQ(hexDigitValue('F'), 15);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('g'), -1);
}

}  // namespace
}  // namespace korvid

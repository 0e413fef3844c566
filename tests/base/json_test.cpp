/*
 * Covers writing JSON and reworking JSON text. JsonWriter takes begin, key, value and end calls in
 * order, holds on to misuse or an unsupported value, and reports it from finish; encodeJson turns
 * C++ values and containers into whole texts, while jsonNumber and jsonQuote give the text of
 * single values. compactJson, indentJson and rawMembers keep the spelling of the numbers and
 * strings they pass on, and validJson checks the grammar. parseJson and strtod serve as readers to
 * confirm that the output means what went in.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "base/json_read.h"

namespace korvid {
namespace {

// A failed encoding is recorded as a test failure and gives an empty string, so the caller's
// comparison can still run.
std::string encoded(JsonWriter& w) {
  Result<std::string> r = w.finish();
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::string();
}

// The rows sit on both sides of each switch: 1e-6 is written plainly and 9.99e-7 with an exponent,
// 999999999999999900000 plainly and 1e21 with an exponent. Negative zero keeps its sign, and
// exponents are not padded with zeros.
TEST(JsonNumber, ShortestPlainBetweenMicroAndOneE21ExponentOutside) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {85.5, "85.5"},
      {100, "100"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonNumber(c.v), c.want) << c.want;
}

TEST(JsonNumber, ReadsBackAsTheSameDouble) {
  // The fixed seed repeats the same values on each run, and taking 64 random bits as a double
  // reaches tiny and huge magnitudes alike. NaN and the infinities have no JSON form and are
  // skipped.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    std::string text = jsonNumber(v);
    double back = std::strtod(text.c_str(), nullptr);
    // Comparing bits is stricter than ==, which treats 0 and -0 as equal.
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
    ASSERT_TRUE(validJson(text)) << text;
  }
}

TEST(JsonWriter, NonFiniteNumbersFailTheWholeEncoding) {
  const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  const char* names[] = {"NaN", "+Inf", "-Inf"};
  // The calls after the bad number are valid ones, and they must neither clear the error nor put
  // another in its place.
  for (int i = 0; i < 3; ++i) {
    JsonWriter w;
    w.beginObject();
    w.key("a");
    w.number(values[i]);
    w.key("b");
    w.integer(1);
    w.endObject();
    Result<std::string> r = w.finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("json: unsupported value: ") + names[i]);
  }
  EXPECT_FALSE(encodeJson(std::vector<double>{1, std::nan("")}).ok());
}

// Backspace and form feed come out in the four-digit form instead of their short escapes, while
// 0x7f passes through. The row of control bytes gives its length because the leading zero byte
// would otherwise end the string.
TEST(JsonQuote, EscapesHtmlSeparatorsAndControlBytes) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"été € 😀 \u2027 \ufffd", "\"été € 😀 \u2027 \ufffd\""},
      {"/", R"("/")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.want) << c.want;
}

// Each offending byte gets its own escape: the two bytes of the cut euro sign give two, the three
// of the surrogate give three. A genuine U+FFFD in the input keeps its own bytes, as the test
// above shows, so the two differ in the quoted text.
TEST(JsonQuote, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},              // truncated euro sign
      {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"é\x80", R"("é\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string q = jsonQuote(c.in);
    EXPECT_EQ(q, c.want);
    // Whatever the bytes, the text is valid JSON that decodes to valid UTF-8.
    auto parsed = parseJson(q);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_NE(parsed->get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
  }
}

TEST(JsonWriter, WritesMembersInTheOrderGiven) {
  JsonWriter w;
  w.beginObject();
  w.key("zeta");
  // The extremes of both integer types would lose digits if they went through a double.
  w.integer(std::numeric_limits<int64_t>::min());
  w.key("alpha");
  w.uinteger(std::numeric_limits<uint64_t>::max());
  w.key("list");
  w.beginArray();
  w.boolean(true);
  w.null();
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.string("x");
  w.endArray();
  w.key("<k>");
  w.number(85.5);
  w.endObject();
  EXPECT_EQ(encoded(w),
            R"({"zeta":-9223372036854775808,"alpha":18446744073709551615,)"
            R"("list":[true,null,{},[],"x"],"\u003ck\u003e":85.5})");
}

// Only nullopt becomes null; a container that exists but holds nothing keeps its brackets.
TEST(JsonWriter, AbsentListsAndMapsAreNullEmptyOnesAreEmpty) {
  std::map<std::string, std::optional<std::vector<int>>> lists{{"absent", std::nullopt},
                                                              {"empty", std::vector<int>{}},
                                                              {"full", std::vector<int>{1, 2}}};
  EXPECT_EQ(*encodeJson(lists), R"({"absent":null,"empty":[],"full":[1,2]})");
  std::optional<std::map<std::string, std::string>> noMap;
  EXPECT_EQ(*encodeJson(noMap), "null");
  EXPECT_EQ(*encodeJson(std::map<std::string, std::string>{}), "{}");
}

TEST(JsonWriter, MapKeysInByteOrder) {
  // std::map compares strings as unsigned bytes, which gives B 0x42, _ 0x5F, a 0x61, b 0x62 and
  // last é, whose first byte is 0xC3.
  std::map<std::string, int> m{{"b", 1}, {"B", 2}, {"a", 3}, {"é", 4}, {"_", 5}};
  EXPECT_EQ(*encodeJson(m), R"({"B":2,"_":5,"a":3,"b":1,"é":4})");
}

TEST(JsonWriter, DurationsAreNanosecondsAndInstantsRfc3339) {
  std::map<std::string, Duration> d{{"d", 1500ms}};
  EXPECT_EQ(*encodeJson(d), R"({"d":1500000000})");
  Instant t = Instant::fromUnixNanos(1741385700'500000000, 3600);
  EXPECT_EQ(*encodeJson(t), R"("2025-03-07T23:15:00.5+01:00")");
}

// Misuse has to surface from finish, since the calls before it are not checked. A new writer in
// each block keeps one error from hiding the next.
TEST(JsonWriter, MisuseFails) {
  {
    JsonWriter w;
    w.integer(1);
    w.integer(2);
    EXPECT_FALSE(w.finish().ok()) << "two top-level values";
  }
  {
    JsonWriter w;
    w.beginArray();
    w.key("a");
    w.endArray();
    EXPECT_FALSE(w.finish().ok()) << "key in an array";
  }
  {
    JsonWriter w;
    w.beginObject();
    w.integer(1);
    w.endObject();
    EXPECT_FALSE(w.finish().ok()) << "value without key";
  }
  {
    JsonWriter w;
    w.beginObject();
    w.key("a");
    w.endObject();
    EXPECT_FALSE(w.finish().ok()) << "key without value";
  }
  {
    JsonWriter w;
    w.beginArray();
    EXPECT_FALSE(w.finish().ok()) << "unclosed";
  }
  EXPECT_FALSE(JsonWriter().finish().ok()) << "nothing written";
}

TEST(JsonWriter, RawValuesAreCompactedWithTheirBytesKept) {
  JsonWriter w;
  w.beginObject();
  w.key("section");
  // Only the whitespace between tokens goes. The < inside the raw string stays as it is, although
  // the writer escapes the same character in a key.
  w.raw(" { \"n\" : [ 1.50 , 1E+2, -0.0 ] , \"s\" : \"\\u00e9 \\/ <\" } ");
  w.key("after");
  w.integer(1);
  w.endObject();
  EXPECT_EQ(encoded(w), R"({"section":{"n":[1.50,1E+2,-0.0],"s":"\u00e9 \/ <"},"after":1})");

  JsonWriter bad;
  bad.beginArray();
  bad.raw("{\"a\":");
  bad.endArray();
  ASSERT_FALSE(bad.finish().ok());
  // This is the second call to finish on the same writer, so the error has to outlast the first.
  EXPECT_EQ(bad.finish().error().text(), "json: invalid raw value: unexpected end of JSON input");
}

TEST(JsonLayout, ValidatesTheGrammar) {
  // Only the grammar counts here: a lone surrogate escape and a raw 0xFF byte inside a string both
  // pass, though neither stands for a valid character.
  const char* valid[] = {"0", "-0", "1e5", "1E-5", "-1.25e+10", " {} ", "[[[]]]", "null", "true",
                         "\"\\ud800\"", "\"\\u00E9\\b\\f\\n\\r\\t\\/\\\\\\\"\"",
                         "{\"a\":{\"b\":[1,{\"c\":null}]}}", "\"\xff\""};
  for (const char* t : valid) EXPECT_TRUE(validJson(t)) << t;
  const char* invalid[] = {"",       " ",      "{",      "[1,]",     "{\"a\"}", "{\"a\":1,}",
                           "01",     "1.",     ".5",     "-",        "1e",      "1e+",
                           "tru",    "nul",    "nulll",  "\"\\x\"",  "\"a\nb\"", "[1 2]",
                           "{} {}",  "'a'",    "NaN",    "Infinity", "+1",      "\"\\u12G4\"",
                           "{1:2}",  "[}",     "{]",     "\"abc",    "[1,2",    "{\"a\" 1}"};
  for (const char* t : invalid) EXPECT_FALSE(validJson(t)) << t;
}

// 500 levels pass and 200000 give an error, so the limit lies somewhere between. It is wider than
// the 64 levels that parseJson allows.
TEST(JsonLayout, DeepNestingIsRefusedWithoutRecursion) {
  std::string ok(500, '[');
  ok += std::string(500, ']');
  EXPECT_TRUE(validJson(ok));
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  Result<std::string> r = compactJson(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "exceeded max depth");
}

// The wording depends on where the scanner stood: before a value or a key, after an array element
// or a pair, inside a string, or past the top-level value. Input that ends too soon has no
// character to name and gets a message of its own.
TEST(JsonLayout, SyntaxErrorsNameTheCharacter) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{\"a\":x}", "invalid character 'x' looking for beginning of value"},
      {"{} 1", "invalid character '1' after top-level value"},
      {"[1;2]", "invalid character ';' after array element"},
      {"{\"a\":1;}", "invalid character ';' after object key:value pair"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"\"\t\"", "invalid character '\\x09' in string literal"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = compactJson(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(JsonLayout, IndentIsTwoSpacesOneMemberPerLine) {
  // 2.50, 1E3, the escaped é and the space inside a string must come through unchanged, and empty
  // containers stay on one line.
  std::string in =
      R"({"b":{"list":[1,2.50,{"x":"a b"}],"empty":{},"none":[]},"a":"<\u00e9>","n":1E3})";
  EXPECT_EQ(*indentJson(in),
            "{\n"
            "  \"b\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      {\n"
            "        \"x\": \"a b\"\n"
            "      }\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"none\": []\n"
            "  },\n"
            "  \"a\": \"<\\u00e9>\",\n"
            "  \"n\": 1E3\n"
            "}");
  EXPECT_EQ(*indentJson(" {} "), "{}");
  EXPECT_EQ(*indentJson("[ ]"), "[]");
  EXPECT_EQ(*indentJson(" 12.0 "), "12.0");
  EXPECT_EQ(*indentJson("[[]]"), "[\n  []\n]");
  EXPECT_FALSE(indentJson("{\"a\":}").ok());
}

TEST(JsonLayout, IndentAndCompactAreInverse) {
  // The input has no whitespace between tokens, so compacting its indented form must give it back
  // byte for byte. Indenting a text that is already indented must change nothing.
  std::string compact = R"({"a":[{"b":[]},{},"x,y:z",-1.0e-7],"c":{"d":{"e":null}}})";
  Result<std::string> indented = indentJson(compact);
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*compactJson(*indented), compact);
  EXPECT_EQ(*indentJson(*indented), *indented);
}

TEST(JsonLayout, RawMembersKeepValueBytes) {
  // The key a occurs twice, with 1.50 and then 2e0, and the later value wins. Keys are decoded,
  // the surrogate pair becoming one emoji, while values keep their bytes, inner spaces included.
  Result<std::map<std::string, std::string>> r = rawMembers(
      "{ \"b\" : { \"x\" : [1, 2] } ,\"a\":1.50,\"c\": \"s\\u00e9\", \"k\\u00e9y\\ud83d\\ude00\" :"
      " [ ], \"a\": 2e0, \"n\": null}");
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::map<std::string, std::string> want{{"a", "2e0"},
                                          {"b", "{ \"x\" : [1, 2] }"},
                                          {"c", "\"s\\u00e9\""},
                                          {"kéy😀", "[ ]"},
                                          {"n", "null"}};
  EXPECT_EQ(*r, want);
}

// null counts as an object without members. Text after the first value is checked too, so an
// object followed by x is a syntax error, whereas a well-formed value of another kind gets the
// message about its kind.
TEST(JsonLayout, RawMembersOfNullIsEmptyOtherKindsFail) {
  EXPECT_TRUE(rawMembers(" null ")->empty());
  EXPECT_TRUE(rawMembers("{}")->empty());
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"identity\": {\"machine_id\": \"m", "unexpected end of JSON input"},
      {"[]", "json: cannot read array into object"},
      {"\"text\"", "json: cannot read string into object"},
      {"12", "json: cannot read number into object"},
      {"false", "json: cannot read boolean into object"},
      {"{} x", "invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) {
    auto m = rawMembers(c.in);
    ASSERT_FALSE(m.ok()) << c.in;
    EXPECT_EQ(m.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvid

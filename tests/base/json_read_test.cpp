/*
 * Checks reading JSON in two stages: text becomes a Json tree through parseJson or parseFirstJson,
 * then member, readMember and readJson move values from the tree into C++ variables. An Error that
 * converts to true means failure. Several tests reuse one target across calls to show that null,
 * an absent member or a failed read of a single value leaves it as it was. The Sample decoder at
 * the end joins these pieces into a record reader.
 */
#include "base/json_read.h"
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvid {
namespace {

// A text that does not parse is recorded as a test failure and yields a null Json, so the calling
// test goes on instead of dereferencing a failed result.
Json parsed(std::string_view text) {
  Result<Json> r = parseJson(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : Json();
}

TEST(ParseJson, ErrorNamesLineColumnAndCause) {
  // On the second line two spaces, the three characters of the quoted name, the colon and a space
  // fill columns 1 to 7, so the stray brace is at column 8. Only the start of the message is
  // compared, not the cause that follows it.
  Result<Json> r = parseJson("{\n  \"a\": }");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("json: parse error at line 2, column 8: ", 0), 0u)
      << r.error().text();
  EXPECT_FALSE(parseJson("").ok());
  EXPECT_FALSE(parseJson("{} {}").ok());
  EXPECT_FALSE(parseJson("[1,]").ok());
  EXPECT_FALSE(parseJson("1e999").ok()) << "overflowing number";
}

// Nesting is bounded before anything is built: a deep text costs neither the
// stack nor time, whichever reader meets it.
TEST(ParseJson, NestingBoundedAt64) {
  auto nested = [](size_t depth, char open, const std::string& inner, char close) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  auto objects = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
    return s + "1" + std::string(depth, '}');
  };
  using Parser = Result<Json> (*)(std::string_view);
  for (Parser p : {&parseJson, &parseFirstJson}) {
    Result<Json> arrays = p(nested(64, '[', "1", ']'));
    ASSERT_TRUE(arrays.ok()) << arrays.error().text();
    const Json* inner = &*arrays;
    // Each step enters one array, so 64 steps must land on the innermost 1.
    for (int i = 0; i < 64; ++i) inner = &inner->at(0);
    EXPECT_EQ(*inner, 1);
    EXPECT_TRUE(p(objects(64)).ok());
    // 65 brackets fail with or without a value inside, so it is the brackets that count. The
    // unclosed run must give the nesting message and not one about the missing end, which shows
    // that the bound is met first.
    for (const std::string& deep : {nested(65, '[', "1", ']'), objects(65), nested(65, '[', "", ']'),
                                    std::string(100000, '['), nested(100000, '[', "", ']'), objects(100000)}) {
      Result<Json> r = p(deep);
      ASSERT_FALSE(r.ok()) << deep.size();
      EXPECT_EQ(r.error().text(), "json : imbrication refusée au-delà de 64 niveaux");
    }
  }
  // The DOM built by our own handler is the one nlohmann's would build.
  const std::string text = R"({"a":[1,-2,2.5,"x",true,null,{}],"b":{"c":[]},"a2":{"k":1,"k":2}})";
  // The key k is repeated in the text so that both builders must settle duplicates alike.
  EXPECT_EQ(*parseJson(text), Json::parse(text));
  EXPECT_EQ(*parseFirstJson(R"({"x":1} trailing)"), Json::parse(R"({"x":1})"));
  EXPECT_FALSE(parseJson(R"({"x":1} trailing)").ok());
}

// ID and id both exist, so each spelling must find its own value; machine_id has no exact match
// and falls back to Machine_ID. A value that is not an object gives nullptr, just as a missing
// name does.
TEST(Member, ExactNamePreferredElseAsciiCaseInsensitive) {
  Json j = parsed(R"({"ID":1,"id":2,"Machine_ID":3,"été":4})");
  ASSERT_NE(member(j, "id"), nullptr);
  EXPECT_EQ(*member(j, "id"), 2);
  EXPECT_EQ(*member(j, "ID"), 1);
  EXPECT_EQ(*member(j, "machine_id"), 3);
  EXPECT_EQ(member(j, "ÉTÉ"), nullptr) << "only ASCII letters fold";
  EXPECT_EQ(member(j, "missing"), nullptr);
  EXPECT_EQ(member(parsed("[1]"), "id"), nullptr);
  EXPECT_EQ(member(parsed("null"), "id"), nullptr);
}

TEST(ReadJson, NullLeavesEveryKindOfTargetUnchanged) {
  Json null;
  std::string s = "keep";
  bool b = true;
  double d = 1.5;
  int64_t i64 = -7;
  int i = 7;
  uint64_t u = 9;
  Duration dur = 3s;
  Instant t = Instant::fromUnixNanos(5);
  std::optional<int> opt = 4;
  std::vector<int> v{1};
  std::map<std::string, int> m{{"k", 1}};
  // The braced list runs all the readers before the first check, and the targets are compared only
  // after that.
  for (Error e : {readJson(null, s), readJson(null, b), readJson(null, d), readJson(null, i64),
                  readJson(null, i), readJson(null, u), readJson(null, dur), readJson(null, t),
                  readJson(null, opt), readJson(null, v), readJson(null, m)})
    EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(i64, -7);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(u, 9u);
  EXPECT_EQ(dur, 3s);
  EXPECT_EQ(t, Instant::fromUnixNanos(5));
  EXPECT_EQ(opt, 4);
  EXPECT_EQ(v, std::vector<int>{1});
  EXPECT_EQ(m.size(), 1u);
}

TEST(ReadJson, WrongKindIsAnErrorAndLeavesTheTarget) {
  std::string s = "keep";
  Error e = readJson(parsed("12"), s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "json: cannot read number into string");
  EXPECT_EQ(s, "keep");

  bool b = false;
  EXPECT_EQ(readJson(parsed("\"true\""), b).text(), "json: cannot read string into boolean");
  double d = 0;
  EXPECT_EQ(readJson(parsed("[]"), d).text(), "json: cannot read array into number");
  std::vector<int> v{1};
  EXPECT_EQ(readJson(parsed("{}"), v).text(), "json: cannot read object into list");
  EXPECT_EQ(v, std::vector<int>{1});
  std::map<std::string, int> m;
  EXPECT_EQ(readJson(parsed("[]"), m).text(), "json: cannot read array into map");
  // One bad element fails the whole list and keeps the former one.
  EXPECT_TRUE(readJson(parsed("[1,\"x\"]"), v));
  EXPECT_EQ(v, std::vector<int>{1});
}

TEST(ReadJson, IntegersAreExactAndRangeChecked) {
  struct Case {
    const char* text;
    bool int64Ok, intOk, uint64Ok;
  };
  const Case cases[] = {
      {"0", true, true, true},
      {"-1", true, true, false},
      {"2147483647", true, true, true},
      {"2147483648", true, false, true},
      {"-2147483649", true, false, false},
      {"9223372036854775807", true, false, true},
      {"-9223372036854775808", true, false, false},
      {"9223372036854775808", false, false, true},
      {"18446744073709551615", false, false, true},
      {"18446744073709551616", false, false, false},
      {"1.5", false, false, false},
      {"1e3", false, false, false},
      {"\"1\"", false, false, false},
  };
  for (const Case& c : cases) {
    Json j = parsed(c.text);
    int64_t a = 0;
    int b = 0;
    uint64_t u = 0;
    // readJson returns an Error, so the negation is true on success. 2147483648 fits int64_t and
    // uint64_t but is one past the largest 32-bit int, so only the read into b is refused.
    EXPECT_EQ(!readJson(j, a), c.int64Ok) << c.text;
    EXPECT_EQ(!readJson(j, b), c.intOk) << c.text;
    EXPECT_EQ(!readJson(j, u), c.uint64Ok) << c.text;
    // Printing the number back catches a value that was accepted but rounded, as
    // 9223372036854775807 would be on its way through a double.
    if (c.int64Ok) {
      EXPECT_EQ(std::to_string(a), c.text);
    }
    if (c.uint64Ok) {
      EXPECT_EQ(std::to_string(u), c.text);
    }
  }
  double d = 0;
  ASSERT_FALSE(readJson(parsed("7"), d));
  EXPECT_EQ(d, 7.0) << "an integer is a number";
}

TEST(ReadJson, DurationIsNanosecondsInstantIsRfc3339) {
  Duration d{};
  ASSERT_FALSE(readJson(parsed("1500000000"), d));
  EXPECT_EQ(d, 1500ms);
  // Neither a fraction nor a duration text is accepted, and d must still hold the 1500ms of the
  // first read.
  EXPECT_TRUE(readJson(parsed("1.5"), d));
  EXPECT_TRUE(readJson(parsed("\"1s\""), d));
  EXPECT_EQ(d, 1500ms);

  Instant t;
  ASSERT_FALSE(readJson(parsed(R"("2025-03-07T23:15:00.5+01:00")"), t));
  // 23:15:00.5 at one hour ahead is 22:15:00.5 UTC; the digit separator splits the count into
  // whole seconds and nanoseconds. The offset is kept beside the instant.
  EXPECT_EQ(t.unixNanos(), 1741385700'500000000);
  EXPECT_EQ(t.offsetSeconds(), 3600);
  Error e = readJson(parsed(R"("07/03/2025")"), t);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), R"(json: invalid RFC 3339 time "07/03/2025")");
  EXPECT_EQ(t.unixNanos(), 1741385700'500000000);
  EXPECT_EQ(readJson(parsed("0"), t).text(), "json: cannot read number into time");
}

TEST(ReadJson, ContainersAndOptionals) {
  std::optional<std::vector<std::string>> list;
  ASSERT_FALSE(readJson(parsed(R"(["a","b"])"), list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  std::map<std::string, std::optional<int>> m;
  // A null element still creates its key, with an empty optional as the value.
  ASSERT_FALSE(readJson(parsed(R"({"x":1,"y":null})"), m));
  EXPECT_EQ(m.at("x"), 1);
  EXPECT_FALSE(m.at("y").has_value());
}

// A record decoder written the way the agent's own records are.
struct Sample {
  std::string name;
  int port = 0;
  std::vector<std::string> tags;
};

// Reads the members in turn and stops at the first failure, through the short-circuit of ||.
// Members before the failing one have already been stored, so an error does not mean that s is
// untouched.
Error readSample(const Json& j, Sample& s) {
  if (Error e = expectObject(j, "sample")) return e;
  Error e;
  if ((e = readMember(j, "name", s.name)) || (e = readMember(j, "port", s.port)) ||
      (e = readMember(j, "tags", s.tags)))
    return e;
  return {};
}

TEST(ReadJson, RecordsMatchNamesIgnoreUnknownAndNameTheFailingMember) {
  Sample s;
  s.port = 80;
  ASSERT_FALSE(readSample(parsed(R"({"NAME":"web","Tags":null,"extra":[1,2]})"), s));
  EXPECT_EQ(s.name, "web");
  EXPECT_EQ(s.port, 80) << "absent member leaves the field";
  EXPECT_TRUE(s.tags.empty());

  Error e = readSample(parsed(R"({"port":"443"})"), s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "port: json: cannot read string into integer");

  // An array is refused as a record, while null is accepted without an error.
  EXPECT_EQ(readSample(parsed("[]"), s).text(), "json: cannot read array into sample");
  EXPECT_FALSE(readSample(parsed("null"), s));
}

}  // namespace
}  // namespace korvid

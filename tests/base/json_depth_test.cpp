/*
 * Exercises parseJsonBounded, which accepts a text only while its arrays and objects nest no
 * deeper than a given bound. Texts at the bound must parse and dump back unchanged, one level more
 * must be refused, and syntax errors must carry the same wording as those of parseJson.
 */
#include "base/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace korvid {
namespace {

std::string nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// A scalar has depth 0 and an empty array depth 1, so a bound of 0 admits 5 but not []. Objects
// and arrays count together: one object around 63 arrays makes 64.
TEST(JsonDepth, NestingUpToTheBoundParsesAndOnePastIsRefused) {
  struct Case {
    std::string name, text;
    size_t bound;
    bool ok;
  } cases[] = {
      {"scalar under a bound of 0", "5", 0, true},
      {"array under a bound of 0", "[]", 0, false},
      {"arrays at the bound", nested(64, '[', ']'), 64, true},
      {"arrays one past", nested(65, '[', ']'), 64, false},
      {"objects at the bound", std::string("{\"a\":").append(std::string(63, '[')) + std::string(63, ']') + "}", 64,
       true},
      {"objects one past", std::string("{\"a\":{\"b\":").append(std::string(63, '[')) + std::string(63, ']') + "}}",
       64, false},
      // Far past, and unfinished: refused at the bound, before the end is seen.
      {"100000 deep, unclosed", std::string(100000, '['), kMaxJsonDepth, false},
      {"100000 deep", std::string("{\"inventory\":") + nested(100000, '[', ']') + "}", kMaxJsonDepth, false},
  };
  for (const auto& c : cases) {
    auto j = parseJsonBounded(c.text, c.bound);
    EXPECT_EQ(static_cast<bool>(j), c.ok) << c.name << (j ? "" : ": " + j.error().text());
    if (!c.ok && j.error().text().find("nesting") != std::string::npos) {
      EXPECT_EQ(j.error().text(), "json: nesting deeper than " + std::to_string(c.bound) + " levels") << c.name;
    }
  }
  // A tree at the bound can be written back out.
  auto j = parseJsonBounded(nested(64, '[', ']'));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), nested(64, '[', ']'));
}

TEST(JsonDepth, SyntaxErrorsReadAsTheUnboundedParsersDo) {
  // The bound is left at its default, which these shallow texts do not reach, so only their syntax
  // can cause the refusal.
  for (std::string text : {"", "{\"agent\":", "not json", "[1,]"}) {
    auto bounded = parseJsonBounded(text);
    auto plain = parseJson(text);
    ASSERT_FALSE(bounded) << text;
    ASSERT_FALSE(plain) << text;
    EXPECT_EQ(bounded.error().text(), plain.error().text());
  }
}

}  // namespace
}  // namespace korvid

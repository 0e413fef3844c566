#include <gtest/gtest.h>

#include "base/json_lenient.h"
#include "base/json_read.h"

namespace korvid {
namespace {

TEST(LenientJsonText, BadCharactersBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"a\xff\"", "\"a" + fffd + "\""},
      {"\"\xc3\"", "\"" + fffd + "\""},
      {"\"\xed\xa0\x80\"", "\"" + fffd + fffd + fffd + "\""},  // a surrogate written as UTF-8
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\udc00\ud800x")", R"("\ufffd\ufffdx")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a pair stays
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then letters
      {R"("\"\ud800")", R"("\"\ufffd")"},
      {R"("\u00e9")", R"("\u00e9")"},
      {R"("\ud8")", R"("\ud8")"},  // too short to be an escape: left to the parser
      {"{\"a\":1}", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lenientJsonText(c.in), c.out) << c.in;
    // What comes out of a string reads as a string.
    if (c.in.front() == '"' && c.in != R"("\ud8")") {
      EXPECT_TRUE(parseJson(lenientJsonText(c.in))) << c.in;
    }
  }
}

TEST(FirstValueEnded, KnownAsSoonAsTheValueCloses) {
  struct Case {
    const char* text;
    bool ended;
  } cases[] = {
      {"", false},
      {"  \r\n", false},
      {"{", false},
      {R"({"a":"}")", false},
      {R"({"a":"\"}")", false},
      {R"({"a":[1,{"b":2}]})", true},
      {R"({"a":1} and then)", true},
      {"[1,2", false},
      {"[1,2]", true},
      {R"("text)", false},
      {R"("te\"xt")", true},
      {"tru", false},
      {"true", true},
      {"nul", false},
      {"null", true},
      {"12", false},  // a number may go on
      {"12 ", true},
      {"<html>", true},  // cannot start a value: more bytes change nothing
  };
  for (const Case& c : cases) EXPECT_EQ(firstValueEnded(c.text), c.ended) << c.text;
}

}  // namespace
}  // namespace korvid

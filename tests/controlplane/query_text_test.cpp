// korvid-cp's reading of percent-encoded paths, query strings and forms.
#include <gtest/gtest.h>

#include "query_text.h"

namespace korvid::cp {
namespace {

TEST(QueryText, PercentDecodingTakesTwoHexDigitsAndNothingElse) {
  struct Case {
    std::string in;
    bool plusIsSpace;
    std::string want;
  } cases[] = {
      {"/fleet/machine", false, "/fleet/machine"},
      {"/a%20b%2Fc", false, "/a b/c"},
      {"%c3%A9t%C3%a9", false, "\xC3\xA9t\xC3\xA9"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B", true, "+"},
      // Broken escapes stay as they came.
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%zz%4g", false, "%zz%4g"},
      {"%%41", false, "%A"},
      {"%00", false, std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.in, c.plusIsSpace), c.want) << c.in;
}

TEST(QueryText, PairsAreSplitDecodedAndCounted) {
  struct Case {
    std::string in;
    httplib::Params want;
  } cases[] = {
      {"", {}},
      {"machine=m-1", {{"machine", "m-1"}}},
      {"a=1&b=x+y&a=2", {{"a", "1"}, {"a", "2"}, {"b", "x y"}}},
      {"token=s%3Dcr%26t", {{"token", "s=cr&t"}}},
      {"flag&&=v&k=", {{"flag", ""}, {"", "v"}, {"k", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
  };
  for (const Case& c : cases) {
    httplib::Params got;
    EXPECT_TRUE(parseQuery(c.in, got)) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }

  // Past the cap: the first pairs are kept and the text is called too long.
  httplib::Params got;
  EXPECT_TRUE(parseQuery("a=1&b=2&c=3", got, 3));
  got.clear();
  EXPECT_FALSE(parseQuery("a=1&b=2&c=3&d=4", got, 3));
  EXPECT_EQ(got.size(), 3u);
  got.clear();
  EXPECT_TRUE(parseQuery("a=1&&&&&b=2", got, 2)) << "empty pieces are not pairs";
}

}  // namespace
}  // namespace korvid::cp

#include "monitor/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace korvid::monitor {
namespace {

struct GlobCase {
  std::string pattern, text;
  bool match;
};

TEST(MatchGlob, Table) {
  const GlobCase cases[] = {
      // "?" is exactly one byte.
      {"disk:?:", "disk:C:", true},
      {"disk:?:", "disk:C", false},
      {"disk:?:", "disk:CD:", false},
      {"?", "", false},
      {"?", "é", false},  // two bytes in UTF-8
      {"??", "é", true},
      // "*" is any run, the empty run included.
      {"*:C:", "disk:C:", true},
      {"*:C:", "disk:D:", false},
      {"ab*cd", "abxcd", true},
      {"ab*cd", "abcd", true},
      {"ab*cd", "abcdx", false},
      {"ab*cd", "abcdcd", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a", "aaa", true},
      {"a*a", "a", false},
      {"*?", "", false},
      {"*?", "x", true},
      {"inode:*", "inode:/var", true},
      {"inode:*", "inode:", true},
      {"inode:*", "inode", false},
      {"**", "", true},
      // Empty pattern and lone star.
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "services", true},
      // Plain patterns compare whole identifiers, case counting.
      {"apache", "apache", true},
      {"apache", "apache2", false},
      {"apache", "Apache", false},
      {"disk:c:", "disk:C:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchGlob(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

// A star in the pattern facing a star in the text is first taken as the same
// byte and so opens no backtrack point there: "*b" cannot then skip over x.
TEST(MatchGlob, StarFacingStarIsALiteralFirst) {
  EXPECT_TRUE(matchGlob("*", "*"));
  EXPECT_TRUE(matchGlob("a*", "a*"));
  EXPECT_TRUE(matchGlob("a*c", "a*c"));
  EXPECT_FALSE(matchGlob("*b", "*xb"));
  EXPECT_TRUE(matchGlob("*b", "xb"));
}

}  // namespace
}  // namespace korvid::monitor

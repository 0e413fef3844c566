/*
 * Checks cleanPath on literal strings with the separator passed in, so Windows and Linux rules are
 * both tried on either system.
 */
#include "platform/files/path.h"

#include <gtest/gtest.h>

namespace korvid::platform {
namespace {

TEST(Path, CleanPath) {
  struct Case {
    const char* in;
    char sep;
    const char* want;
  };
  // A ".." at a root is dropped, but a relative path keeps what it cannot cancel: in a\..\..\b the
  // first takes away a, the second stays.
  const Case cases[] = {
      {R"(C:\a\.\b\..\korvid.exe)", '\\', R"(C:\a\korvid.exe)"},
      {R"(C:/a//b/)", '\\', R"(C:\a\b)"},
      {R"(C:\..\..\korvid.exe)", '\\', R"(C:\korvid.exe)"},
      {R"(\\srv\share\x\..\korvid.exe)", '\\', R"(\\srv\share\korvid.exe)"},
      {R"(a\..\..\b)", '\\', R"(..\b)"},
      {"/opt/./korvid/../bin//korvid", '/', "/opt/bin/korvid"},
      {"/..", '/', "/"},
      {"a/b/../..", '/', "."},
      {"a\\b", '/', "a\\b"},  // a backslash is a name character on Linux
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in, c.sep), c.want) << c.in;
}

}  // namespace
}  // namespace korvid::platform

#include "inventory/directive_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvid::inventory {
namespace {

using Words = std::vector<std::string>;

TEST(SplitDirective, Table) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"ServerName example.com", {"ServerName", "example.com"}},
      {"a \t  b\t\tc", {"a", "b", "c"}},
      // Quotes keep blanks and tabs, are dropped, and may sit inside a word.
      {R"(ServerName "shop example.org")", {"ServerName", "shop example.org"}},
      {"x \"a\tb\"", {"x", "a\tb"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      // An empty pair of quotes is an empty word, wherever it stands.
      {R"(Header set X "")", {"Header", "set", "X", ""}},
      {R"("" a)", {"", "a"}},
      // An unclosed quote runs to the end of the line.
      {R"(a "b c)", {"a", "b c"}},
      // Backslashes and single quotes are ordinary characters.
      {R"(LogFormat \"%r\" 'x y')", {"LogFormat", "\\%r\\", "'x", "y'"}},
      {"# comment \"quoted\"", {"#", "comment", "quoted"}},
      // Characters beyond ASCII stay whole; bytes that are not UTF-8 do not.
      {"ServerAlias café.example", {"ServerAlias", "café.example"}},
      {"a \xff" "b", {"a", "\xEF\xBF\xBD" "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitDirective(c.line), c.words) << c.line;
}

std::vector<Words> readAll(const std::string& text, size_t maxLine = kMaxLineBytes,
                           Error* err = nullptr) {
  TextSource in(text);
  DirectiveReader reader(in, maxLine);
  std::vector<Words> out;
  while (auto w = reader.next()) out.push_back(*w);
  if (err) *err = reader.error();
  EXPECT_TRUE(err || !reader.error()) << reader.error().text();
  return out;
}

TEST(DirectiveReader, LinesCommentsAndContinuations) {
  const std::string text =
      "# a comment\n"
      "  ServerName example.com  \r\n"
      "\n"
      "\t#ServerAlias hidden.example\n"
      "ServerAlias a.example \\\n"
      "            b.example\\\n"
      "c.example\n"
      "Header set X-Note \"# not a comment\" # neither is this\n"
      "LastLine without-line-feed";
  const std::vector<Words> want = {
      {"ServerName", "example.com"},
      {"ServerAlias", "a.example", "b.example", "c.example"},
      {"Header", "set", "X-Note", "# not a comment", "#", "neither", "is", "this"},
      {"LastLine", "without-line-feed"},
  };
  EXPECT_EQ(readAll(text), want);
}

TEST(DirectiveReader, ContinuationJoinsWithOneBlankAndMayBuildAComment) {
  // The second part is trimmed before joining: "a" + " " + "b".
  EXPECT_EQ(readAll("Foo a\\\n    b\n"), (std::vector<Words>{{"Foo", "a", "b"}}));
  // A continued quote stays open across the join.
  EXPECT_EQ(readAll("Foo \"a \\\nb\"\n"), (std::vector<Words>{{"Foo", "a  b"}}));
  // The joined text is one line: a comment first word hides the rest.
  EXPECT_EQ(readAll("#Foo \\\nBar\nBaz\n"), (std::vector<Words>{{"Baz"}}));
}

TEST(DirectiveReader, PendingContinuationAtTheEndIsDropped) {
  EXPECT_EQ(readAll("A 1\nB 2 \\\n"), (std::vector<Words>{{"A", "1"}}));
  EXPECT_EQ(readAll("A 1\nB 2 \\"), (std::vector<Words>{{"A", "1"}}));
}

TEST(DirectiveReader, ByteOrderMarkOnlyAtTheStart) {
  EXPECT_EQ(readAll("\xEF\xBB\xBFInclude a.conf\n"), (std::vector<Words>{{"Include", "a.conf"}}));
  EXPECT_EQ(readAll("\xEF\xBB\xBF# note\nA\n"), (std::vector<Words>{{"A"}}));
  // Anywhere else it is a character like any other.
  EXPECT_EQ(readAll("A\n\xEF\xBB\xBF" "B\n"), (std::vector<Words>{{"A"}, {"\xEF\xBB\xBF" "B"}}));
}

TEST(DirectiveReader, CarriageReturnOnlyBeforeALineFeedIsDropped) {
  EXPECT_EQ(readAll("A\r\nB\rC\r\n"), (std::vector<Words>{{"A"}, {"B\rC"}}));
}

TEST(DirectiveReader, LongLineStopsTheReadWithAnError) {
  // Lines up to the limit are read; the first longer one ends the file there.
  const std::string text = "A " + std::string(14, 'x') + "\nB " + std::string(15, 'y') +
                           "\nC after\n";
  Error err;
  EXPECT_EQ(readAll(text, 16, &err), (std::vector<Words>{{"A", std::string(14, 'x')}}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "ligne de plus de 16 octets");

  // Without a line feed the limit holds as well, at the real 1 MiB.
  std::string huge = "A 1\nB " + std::string(kMaxLineBytes, 'z');
  Error hugeErr;
  EXPECT_EQ(readAll(huge, kMaxLineBytes, &hugeErr), (std::vector<Words>{{"A", "1"}}));
  EXPECT_TRUE(hugeErr);

  // The limit holds for a continued line as a whole, not for each piece.
  Error joinedErr;
  EXPECT_EQ(readAll("A 1\nB 1234567 \\\n  12345678\nC\n", 16, &joinedErr),
            (std::vector<Words>{{"A", "1"}}));
  ASSERT_TRUE(joinedErr);
  EXPECT_EQ(joinedErr.text(), "ligne de plus de 16 octets");
  EXPECT_EQ(readAll("B 12345 \\\n  1234567\nC\n", 16).size(), 2u);  // 16 exactly

  // A line of exactly the limit, across several read chunks, is fine.
  std::string exact = "B " + std::string(kMaxLineBytes - 2, 'z') + "\nC\n";
  EXPECT_EQ(readAll(exact).size(), 2u);
}

}  // namespace
}  // namespace korvid::inventory

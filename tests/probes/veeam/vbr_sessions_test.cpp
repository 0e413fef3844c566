/*
 * Pins down how the text printed by the PowerShell query turns into sessions, and how its error
 * stream shrinks to one readable line. Parsing has three outcomes: sessions, an empty list for
 * blank output, or an error for malformed output. Error text is cut at the script echo, stripped
 * of colour codes, collapsed to single spaces and limited in length.
 */
#include "probes/veeam/vbr_sessions.h"

#include <gtest/gtest.h>

namespace korvid::probes {
namespace {

TEST(ParseVBRSessions, ObjectArrayOrNothing) {
  auto one = parseVBRSessions(
      " {\"Job\":\"SQL\",\"Result\":\"Success\",\"State\":\"Stopped\","
      "\"Start\":\"2025-03-07T22:15:04.1234567+01:00\",\"End\":\"2025-03-07T22:30:00Z\"}\r\n");
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Job, "SQL");
  EXPECT_EQ((*one)[0].Result, "Success");
  EXPECT_EQ((*one)[0].State, "Stopped");
  EXPECT_EQ((*one)[0].Start.unixNanos(),
            Instant::parseRFC3339("2025-03-07T21:15:04.1234567Z")->unixNanos());
  EXPECT_FALSE((*one)[0].End.isZero());

  // Missing members stay empty, unknown ones such as Other are ignored, and a date in another
  // format gives a zero time without failing the parse.
  auto many = parseVBRSessions(
      "[{\"Job\":\"A\",\"Result\":\"NeverRan\",\"State\":\"None\",\"Start\":\"\",\"End\":\"\"},"
      "{\"job\":\"B\",\"Start\":\"07/03/2025 22:15\",\"Other\":[1,2]}]");
  ASSERT_TRUE(many) << many.error().text();
  ASSERT_EQ(many->size(), 2u);
  EXPECT_TRUE((*many)[0].Start.isZero());
  EXPECT_TRUE((*many)[0].End.isZero());
  EXPECT_EQ((*many)[1].Job, "B");  // names matched without regard to case
  EXPECT_EQ((*many)[1].Result, "");
  EXPECT_TRUE((*many)[1].Start.isZero());  // not RFC 3339

  for (std::string nothing : {"", "  \r\n "}) {
    auto none = parseVBRSessions(nothing);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

TEST(ParseVBRSessions, UnreadableOutput) {
  // One member or element of the wrong kind fails the whole parse, as does a warning line ahead of
  // the JSON.
  for (std::string bad : {
           std::string("{\"Job\":\"A\",\"Result\":3}"),  // a member of the wrong kind
           std::string("[{\"Job\":[\"A\"]}]"),
           std::string("[\"A\"]"),
           std::string("{\"Job\":\"A\""),
           std::string("WARNING: something\n{\"Job\":\"A\"}"),
           std::string("\"texte\""),
       }) {
    EXPECT_FALSE(parseVBRSessions(bad)) << bad;
  }
}

TEST(PSError, KeepsWhatFollowsTheScriptEcho) {
  std::string stream =
      "\x1b[31;1mParserError: \x1b[0m\n"
      "Line |\n   1 |  function _d($v){…} … ConvertTo-Json -Compress}} # ConvertTo-Json -Compress\n"
      "     | \x1b[31;1m~~~~\x1b[0m\n"
      "\x1b[31;1m     | cmdlet Veeam absente.   import: introuvable\x1b[0m\r\n";
  // The marker occurs twice in the echo and the cut falls after the last one; cutting at the first
  // would leave its closing braces in front.
  EXPECT_EQ(psError(stream), "| ~~~~ | cmdlet Veeam absente. import: introuvable");
  EXPECT_EQ(psError("  plain\n\terror  "), "plain error");
  EXPECT_EQ(psError(std::string(800, 'z')), std::string(800, 'z'));
  EXPECT_EQ(psError(std::string(801, 'z')), std::string(800, 'z') + "…");
  // Not a terminal sequence: kept.
  EXPECT_EQ(psError("a\x1b[12b"), "a");
  // No final letter closes this sequence, so its bytes stay, whereas the b above ends one that is
  // removed.
  EXPECT_EQ(psError("a\x1b[1;"), "a\x1b[1;");
}

}  // namespace
}  // namespace korvid::probes

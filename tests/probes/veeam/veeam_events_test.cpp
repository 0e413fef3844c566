/*
 * Exercises the path from rendered event log XML to event records, and the text helpers that
 * derive job names and shorten messages. A fixture covers realistic events, while short inline
 * documents cover malformed, missing and out-of-range parts. Broken structure or a level that is
 * not a whole number fails the whole output, but an absent or unusable time only leaves that event
 * with a zero time.
 */
#include "probes/veeam/veeam_events.h"

#include <gtest/gtest.h>

#include "probes/veeam/veeam_text.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

std::string fixture() { return korvid::testing::readBytes(KORVID_FIXTURES "/veeam/events.xml"); }

TEST(ParseEvents, RenderedXmlOfSeveralEvents) {
  auto events = parseEvents(fixture());
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 5u);
  const auto& e = *events;

  EXPECT_EQ(e[0].Provider, "Veeam MP");
  EXPECT_EQ(e[0].Level, 4);
  EXPECT_EQ(e[0].Job, "Backup Job SQL");
  EXPECT_EQ(e[0].Message, "Le job 'Backup Job SQL' s'est terminé : Success. Durée 0:12:03");
  EXPECT_EQ(e[0].Time.unixNanos(), Instant::parseRFC3339("2025-03-07T21:15:04.1234567Z")->unixNanos());
  // Compared with its own local form because the offset depends on the zone of the machine running
  // the test.
  EXPECT_EQ(e[0].Time.offsetSeconds(), e[0].Time.local().offsetSeconds());

  // An offset other than UTC, an entity in the message, level 2.
  EXPECT_EQ(e[1].Level, 2);
  EXPECT_EQ(e[1].Job, "Fichiers & partages");
  EXPECT_EQ(e[1].Time.unixNanos(), Instant::parseRFC3339("2025-03-07T07:00:00Z")->unixNanos());

  // Kept by the parser; the probe drops providers not named Veeam.
  EXPECT_EQ(e[2].Provider, "Microsoft-Windows-Something");

  // No quoted text: the job is the first line of the first data text, trimmed.
  EXPECT_TRUE(e[3].Time.isZero());
  EXPECT_EQ(e[3].Job, "Poste 12");

  EXPECT_EQ(e[4].Level, 1);
  EXPECT_EQ(e[4].Job, "");
  // The limit counts bytes: 300 of text plus the three UTF-8 bytes of the ellipsis make 303.
  EXPECT_EQ(e[4].Message.size(), 300 + std::string("…").size());
  EXPECT_EQ(e[4].Message.substr(0, 19), "Session terminée :");
}

TEST(ParseEvents, WholeOutputErrors) {
  for (std::string bad : {
           std::string("<Event><System><Level>4</Level></System>"),            // not closed
           std::string("<Event><System><Level>quatre</Level></System></Event>"),  // level
           std::string("<Event><System><Level>4.0</Level></System></Event>"),
           std::string("<Event></Events><Events>"),
       }) {
    EXPECT_FALSE(parseEvents(bad)) << bad;
  }
}

TEST(ParseEvents, MissingPartsReadEmpty) {
  auto events = parseEvents("");
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());

  // The input is a run of elements with no single root. Spaces around the level are dropped, Other
  // is skipped, and the empty Event still yields a record with default values.
  events = parseEvents("<Event><System><Level> 3 </Level></System></Event><Other/><Event/>");
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].Level, 3);
  EXPECT_EQ((*events)[1].Level, 0);
  EXPECT_EQ((*events)[1].Provider, "");
  EXPECT_TRUE((*events)[1].Time.isZero());
}

// Found by the fuzzer: years beyond what a 64-bit nanosecond count holds read
// as an unknown time instead of overflowing.
TEST(ParseEvents, TimeOutsideTheHeldYearsIsUnknown) {
  struct Case {
    std::string time;
    bool known;
  };
  // Signed 64-bit nanoseconds reach from September 1677 to April 2262, so May 2262 is out while
  // January 1678 is in. The offset in the 9999 row pushes its UTC time into year 10000.
  for (const auto& c : std::vector<Case>{{"1012-03-07T20:00:00Z", false},
                                         {"2262-05-01T00:00:00Z", false},
                                         {"9999-12-31T23:59:59.999999999-23:59", false},
                                         {"1678-01-01T00:00:00Z", true},
                                         {"2262-01-01T00:00:00+01:00", true}}) {
    auto events = parseEvents("<Event><System><TimeCreated SystemTime='" + c.time +
                              "'/></System></Event>");
    ASSERT_TRUE(events) << c.time;
    EXPECT_EQ(!(*events)[0].Time.isZero(), c.known) << c.time;
  }
}

TEST(EventText, QuotedJobAndCuts) {
  EXPECT_EQ(firstQuoted("job 'A' et 'B'"), "A");
  // An empty pair is not accepted, so the second quote serves as the opening one and the match
  // runs up to the quote before C.
  EXPECT_EQ(firstQuoted("'' puis 'C'"), " puis ");
  EXPECT_EQ(firstQuoted("rien"), "");
  EXPECT_EQ(firstQuoted("ouvert 'seul"), "");

  // The no-break space counts as whitespace too, so it merges with the line break before it into
  // one space.
  EXPECT_EQ(compactMessage("  a \t b\r\n\u00a0c  "), "a b c");
  std::string eacute(200, 'x');
  eacute += std::string(50, 'e') + "é" + std::string(200, 'y');  // é spans bytes 250-251
  EXPECT_EQ(compactMessage(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(compactMessage(std::string(301, 'a')), std::string(300, 'a') + "…");

  EXPECT_EQ(firstLine("  ligne un  \r\nligne deux"), "ligne un");
  EXPECT_EQ(firstLine(std::string(121, 'b')), std::string(120, 'b') + "…");
  EXPECT_EQ(firstLine(std::string(120, 'b')), std::string(120, 'b'));
  // The cut counts bytes and may split a character.
  std::string cut = firstLine(std::string(119, 'b') + "é");
  // The text is 121 bytes long, and the first 120 end with the first of the two bytes of é.
  EXPECT_EQ(cut, std::string(119, 'b') + "\xc3" + "…");
}

}  // namespace
}  // namespace korvid::probes

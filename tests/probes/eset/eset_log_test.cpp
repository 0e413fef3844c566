#include "probes/eset/eset_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/text.h"
#include "probes/eset/eset_log_fixture.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using namespace korvid::testing;

ByteView bytesOf(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

ESETThreatLog parse(const std::string& s) { return ParseESETThreatLog(bytesOf(s)); }

ESETTime unix(int64_t secs, uint32_t nanos = 0) { return ESETTime{secs, nanos, true}; }
Instant unixInstant(int64_t secs) { return Instant::fromUnixNanos(secs * 1'000'000'000); }

TEST(ESETLog, SampleLogRecordByRecord) {
  const ESETThreatLog log = parse(esetSampleLog());
  auto recs = log.records();
  ASSERT_EQ(recs.size(), 6u);
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].ID, int64_t(i));

  const ESETThreat& r0 = recs[0];
  EXPECT_EQ(r0.Time, unix(kESETTime0, 500'000'000));
  EXPECT_EQ(r0.VirusDB, "31245 (20250307)");
  EXPECT_EQ(r0.Object, "C:\\Users\\alice\\Downloads\\invoice.exe");
  EXPECT_EQ(r0.ObjectHash, "000102030405060708090a0b0c0d0e0f10111213");
  EXPECT_EQ(r0.Infiltration, "Win32/Agent.XYZ cheval de Troie");
  EXPECT_EQ(r0.User, "CORP\\alice");
  EXPECT_EQ(r0.ProgName, "C:\\Program Files\\Browser\\browser.exe");
  EXPECT_EQ(r0.ProgHash, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  EXPECT_EQ(r0.FirstSeen, unixInstant(kESETTime0 - 3600));

  // A surrogate pair is one character; a lone surrogate is U+FFFD.
  EXPECT_EQ(recs[1].Object, "C:\\Temp\\\xF0\x9F\x98\x80.exe");
  EXPECT_EQ(recs[1].Infiltration, "Bad\xEF\xBF\xBDX");
  EXPECT_EQ(recs[1].Time, unix(kESETTime1));
  EXPECT_EQ(recs[2].ObjectHash, "202122232425262728292a2b2c2d2e2f30313233");

  // The hash that runs past the record's end is empty; the texts around it stay.
  EXPECT_EQ(recs[3].ObjectHash, "");
  EXPECT_EQ(recs[3].Object, "mail.eml");
  EXPECT_EQ(recs[3].Infiltration, "HTML/Phishing");
  EXPECT_EQ(recs[3].Time, unix(kESETTime3));
  EXPECT_TRUE(recs[3].FirstSeen.isZero());

  // Empty, and shorter than 12 bytes: zero time, every field empty.
  for (size_t i : {4u, 5u}) {
    EXPECT_TRUE(recs[i].Time.isZero()) << i;
    for (std::string_view text : {recs[i].VirusDB, recs[i].Object, recs[i].ObjectHash,
                                  recs[i].Infiltration, recs[i].User, recs[i].ProgName,
                                  recs[i].ProgHash})
      EXPECT_EQ(text, "") << i;
  }
}

// The Wine run and the fuzzer's seeds take the sample log from a file; it must
// stay the log these tests describe.
TEST(ESETLog, FixtureFileIsTheSampleLog) {
  EXPECT_EQ(readBytes(std::string(KORVID_FIXTURES) + "/eset/virlog.dat"), esetSampleLog());
}

TEST(ESETLog, SplitByTheSeparator) {
  const std::string& s = kESETSeparator;
  struct Case {
    const char* name;
    std::string log;
    size_t records;
  };
  const Case cases[] = {
      {"empty file", "", 0},
      {"no separator", "header only, and a tag " + eset_tag::Object + "xxxx", 0},
      {"separator cut short at the end", "hdr" + s.substr(0, 7), 0},
      {"separator alone", s, 1},
      {"header then one empty record", "hdr" + s, 1},
      {"two separators in a row", s + s, 2},
      {"separator start inside a record", s + std::string("ab\x24\x00\x00\x00\x01\x00" "cd", 10), 1},
      {"three records", s + "a" + s + "b" + s + "c", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.log).count(), c.records) << c.name;
}

TEST(ESETLog, TextExtraction) {
  auto text = [](const std::string& afterTag) {
    std::string rec = eset_tag::User + std::string("\x10\0\0\0", 4) + afterTag;
    return extractESETString(bytesOf(rec), 0);
  };
  EXPECT_EQ(text(utf16(u"AB") + std::string(2, '\0')), "AB");
  EXPECT_EQ(text(std::string(3, '\0') + "A"), "");
  EXPECT_EQ(text(utf16(u"AB")), "") << "no run of three zero bytes";
  // The run ends at an odd length: the last byte of it is dropped.
  EXPECT_EQ(text(std::string("A\0\x4E\x41\0\0\0", 7)), "A\xE4\x85\x8E");
  EXPECT_EQ(text(utf16(u"\u00E9t\u00E9") + std::string(3, '\0')), "\xC3\xA9t\xC3\xA9");
  // Plain ASCII is read in blocks of eight or four units: texts that leave it,
  // or end, inside a block or right after one.
  EXPECT_EQ(text(utf16(u"abcde\u00E9") + std::string(3, '\0')), "abcde\xC3\xA9");
  EXPECT_EQ(text(utf16(u"abcd") + std::string(2, '\0') + utf16(u"x") + std::string(3, '\0')), "abcd");
  EXPECT_EQ(text(utf16(u"abcdefg") + std::string(1, '\0') + "x"), "") << "two zeros only";
  EXPECT_EQ(text(utf16(u"abcdefgh\u00E9") + std::string(3, '\0')), "abcdefgh\xC3\xA9");
  EXPECT_EQ(text(utf16(u"abcdefghijk\xD800z") + std::string(3, '\0')), "abcdefghijk\xEF\xBF\xBDz");
  EXPECT_EQ(text(utf16(u"abcdefghij") + std::string(3, '\0') + utf16(u"klmnopqr")), "abcdefghij");
  EXPECT_EQ(text(utf16(u"abcdefghijklmnop") + std::string(2, '\0') + utf16(u"q") + std::string(3, '\0')),
            "abcdefghijklmnop");
  EXPECT_EQ(text(utf16(u"abcdefgh") + std::string("\x80\0", 2) + std::string(3, '\0')),
            "abcdefgh\xC2\x80");
  // Long texts are read whole, also past 1024 units (where a cut used to
  // fall), plain or not, and with a pair across that old bound.
  for (size_t n : {size_t(1023), size_t(1024), size_t(1025), size_t(5000)}) {
    SCOPED_TRACE(n);
    std::u16string plain(n, u'x');
    EXPECT_EQ(text(utf16(plain) + std::string(3, '\0')), std::string(n, 'x'));
    std::u16string mixed(n, u'\u00E9');
    mixed[1023 % n] = u'\xD83D';
    if (1024 < n) mixed[1024] = u'\xDE00';
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      if (i == 1023 % n && 1024 < n) {
        expected += "\xF0\x9F\x98\x80";
        ++i;
      } else if (i == 1023 % n) {
        expected += "\xEF\xBF\xBD";
      } else {
        expected += "\xC3\xA9";
      }
    }
    EXPECT_EQ(text(utf16(mixed) + std::string(3, '\0')), expected);
  }
  // Tag at the very end, or with fewer than 8 bytes behind it.
  std::string cut = eset_tag::User + "\x10\x00";
  EXPECT_EQ(extractESETString(bytesOf(cut), 0), "");
  EXPECT_EQ(extractESETString(bytesOf(cut), 100), "");
  EXPECT_EQ(extractESETString(bytesOf(cut + std::string(2, '\0')), 0), "");
  EXPECT_EQ(extractESETString(bytesOf(cut + std::string(3, '\0')), 0), "") << "value at the end";
}

TEST(ESETLog, HashAndFirstSeenBounds) {
  std::string rec = eset_tag::ObjectHash + std::string(4, '\0') + std::string(20, '\xff');
  EXPECT_EQ(extractESETHash(bytesOf(rec), 0), std::string(40, 'f'));
  EXPECT_EQ(extractESETHash(bytesOf(rec.substr(0, 27)), 0), "");
  EXPECT_EQ(extractESETHash(bytesOf(rec), 1), "");

  std::string seen = eset_tag::FirstSeen + le(1'700'000'000, 4);
  EXPECT_EQ(extractESETFirstSeen(bytesOf(seen), 0), unixInstant(1'700'000'000));
  EXPECT_TRUE(extractESETFirstSeen(bytesOf(seen.substr(0, 7)), 0).isZero());
  EXPECT_TRUE(extractESETFirstSeen(bytesOf(eset_tag::FirstSeen + le(0, 4)), 0).isZero());
  EXPECT_EQ(extractESETFirstSeen(bytesOf(eset_tag::FirstSeen + le(0xFFFFFFFF, 4)), 0),
            unixInstant(4'294'967'295));
}

TEST(ESETLog, FirstTagWinsAndTagsStayInTheirRecord) {
  ESETRecord a(filetimeOf(kESETTime0));
  a.text(eset_tag::User, u"first").text(eset_tag::User, u"second");
  ESETRecord b(filetimeOf(kESETTime0));
  b.text(eset_tag::Object, u"only in b");
  const ESETThreatLog log = parse(kESETSeparator + a.bytes() + kESETSeparator + b.bytes());
  auto recs = log.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].User, "first");
  EXPECT_EQ(recs[0].Object, "");
  EXPECT_EQ(recs[1].User, "");
  EXPECT_EQ(recs[1].Object, "only in b");
}

// The texts fill several blocks, the later records far longer than the first
// ones led the parser to expect: every record keeps its own texts.
TEST(ESETLog, TextsOfLongLogsStayWithTheirRecords) {
  auto hex2 = [](uint8_t b) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string{kHex[b >> 4], kHex[b & 0xF]};
  };
  auto objectOf = [](size_t i) {
    std::u16string name = u"C:\\file-";
    for (char c : std::to_string(i)) name += char16_t(c);
    if (i >= 500) name += std::u16string(600 + i % 300, u'\u00E9');
    return name;
  };
  std::string log = "header";
  const size_t kRecords = 2500;
  for (size_t i = 0; i < kRecords; ++i) {
    ESETRecord r(filetimeOf(kESETTime0 + int64_t(i)));
    r.text(eset_tag::Object, objectOf(i)).hash(eset_tag::ObjectHash, uint8_t(i));
    log += kESETSeparator + r.bytes();
  }
  const ESETThreatLog parsed = parse(log);
  auto recs = parsed.records();
  ASSERT_EQ(recs.size(), kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    std::string object;
    for (char16_t u : objectOf(i)) appendRune(object, u);
    ASSERT_EQ(recs[i].Object, object) << i;
    std::string hash;
    for (size_t k = 0; k < 20; ++k) hash += hex2(uint8_t(i + k));
    ASSERT_EQ(recs[i].ObjectHash, hash) << i;
  }
}

TEST(ESETLog, FiletimeConversionOverTheWholeRange) {
  EXPECT_TRUE(filetimeToTime(0).isZero());
  EXPECT_EQ(filetimeToTime(0).unixSeconds(), -62'135'596'800);
  // Every FILETIME, from its first tick in 1601 to its last in the year 60056,
  // is kept as it is: no end of an Instant's range, nor of the standard
  // calendar's day counts, bends it. 30828 is where Windows stops showing them.
  struct Case {
    uint64_t filetime;
    int64_t seconds;
    uint32_t nanos;
    const char* shown;  // in UTC
  };
  const Case cases[] = {
      {1, -11'644'473'600, 100, "1601-01-01 00:00"},
      {filetimeOf(-9'500'000'000), -9'500'000'000, 0, "1668-12-15 07:06"},  // before 1677
      {116'444'736'000'000'000, 0, 0, "1970-01-01 00:00"},
      {116'444'736'000'000'001, 0, 100, "1970-01-01 00:00"},
      {filetimeOf(kESETTime0, 1), kESETTime0, 100, "2025-03-07 21:15"},
      {filetimeOf(9'300'000'000, 7), 9'300'000'000, 700, "2264-09-14 21:20"},  // after 2262
      {uint64_t(std::numeric_limits<int64_t>::max()), 910'692'730'085, 477'580'700, "30828-09-14 02:48"},
      {std::numeric_limits<uint64_t>::max(), 1'833'029'933'770, 955'161'500, "60056-05-28 05:36"},
  };
  setLocalOffsetSource([](int64_t) { return 0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filetime);
    const ESETTime t = filetimeToTime(c.filetime);
    EXPECT_EQ(t, unix(c.seconds, c.nanos));
    EXPECT_EQ(t.unixSeconds(), c.seconds);
    EXPECT_EQ(t.localDateMinute(), c.shown);
  }
  // Shown in the machine's zone, across a day's end.
  setLocalOffsetSource([](int64_t) { return 3600; });
  EXPECT_EQ(filetimeToTime(filetimeOf(-9'500'000'000 + 17 * 3600)).localDateMinute(), "1668-12-16 01:06");
  EXPECT_EQ(ESETTime{}.localDateMinute(), "0001-01-01 00:00");
  setLocalOffsetSource(nullptr);

  EXPECT_TRUE(esetRecordTimestamp(bytesOf(std::string(11, '\x01'))).isZero());
  EXPECT_TRUE(esetRecordTimestamp(bytesOf(std::string(12, '\0'))).isZero());
  EXPECT_EQ(esetRecordTimestamp(bytesOf("abcd" + le(filetimeOf(kESETTime1), 8))), unix(kESETTime1));
}

TEST(ESETLog, TailCountsEveryRecordAndDecodesOnlyTheWindow) {
  const std::string log = esetSampleLog();
  auto tail = ParseESETThreatLogTail(bytesOf(log), 2, 2);
  EXPECT_EQ(tail.count(), 6u);
  ASSERT_EQ(tail.records().size(), 2u);
  EXPECT_EQ(tail.records()[0].ID, 2);
  EXPECT_EQ(tail.records()[1].ID, 3);
  EXPECT_EQ(tail.records()[1].Object, "mail.eml");

  tail = ParseESETThreatLogTail(bytesOf(log), 9, 100);
  EXPECT_EQ(tail.count(), 6u);
  EXPECT_TRUE(tail.records().empty());
}

}  // namespace
}  // namespace korvid::probes

// Host names as enrolment compares them: look-alikes of one name fold to one
// key, names that would act on the page rather than show are refused, and the
// pages show a stored name inert.
#include "host_name.h"

#include <gtest/gtest.h>

namespace korvid::cp {
namespace {

TEST(HostName, LookAlikesFoldToOneKey) {
  auto victim = hostKey("srv-victim");
  ASSERT_TRUE(victim);
  EXPECT_EQ(*victim, "srv-victim");
  const char* lookAlikes[] = {
      "SRV-VICTIM",
      "srv-victim ",
      "Srv-Victim",
      "srv\u2010victim",      // hyphen
      "srv\u2011victim",      // non-breaking hyphen
      "srv\u2013victim",      // en dash
      "srv\u2014victim",      // em dash
      "srv\u2212victim",      // minus sign
      "srv\uFE63victim",      // small hyphen-minus
      "\uFF53\uFF52\uFF56\uFF0D\uFF56\uFF49\uFF43\uFF54\uFF49\uFF4D",  // full-width
      "\u00A0srv-victim\u3000",  // no-break and ideographic spaces around it
  };
  for (const char* name : lookAlikes) {
    auto key = hostKey(name);
    ASSERT_TRUE(key) << name << ": " << key.error().text();
    EXPECT_EQ(*key, *victim) << name;
  }
  // Names that only look close stay apart.
  for (const char* other : {"srv-victim2", "srv_victim", "srvvictim", "srv-vic tim"}) {
    auto key = hostKey(other);
    ASSERT_TRUE(key) << other;
    EXPECT_NE(*key, *victim) << other;
  }
}

TEST(HostName, NamesThatCannotBeShownAreRefusedWithAClearReason) {
  struct Case {
    const char* name;
    std::string host;
    std::string error;
  } cases[] = {
      {"empty", "", "host name is empty"},
      {"blanks only", "   ", "host name is empty"},
      {"right-to-left override", "srv-\u202Emitciv", "host name holds the invisible or control character U+202E"},
      {"left-to-right isolate", "\u2066srv-victim", "host name holds the invisible or control character U+2066"},
      {"zero-width space", "srv\u200B-victim", "host name holds the invisible or control character U+200B"},
      {"tab inside", "srv\tvictim", "host name holds the invisible or control character U+0009"},
      {"new line", "srv-victim\n", "host name holds the invisible or control character U+000A"},
      {"not UTF-8", "srv-\xC3\x28victim", "host name is not UTF-8"},
      {"too long", std::string(kMaxHostName + 1, 'a'), "host name longer than 255 bytes"},
  };
  for (const auto& c : cases) {
    auto key = hostKey(c.host);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().text(), c.error) << c.name;
  }
  EXPECT_TRUE(hostKey(std::string(kMaxHostName, 'a')));
  EXPECT_TRUE(hostKey("serveur-é.exemple"));
}

TEST(HostName, PagesShowTheNameAsSentButInert) {
  EXPECT_EQ(hostHtml("SRV-Victim "), "SRV-Victim ");
  EXPECT_EQ(hostHtml("<b>x</b>"), "&lt;b&gt;x&lt;/b&gt;");
  // A name stored before such names were refused: the override is named, not obeyed.
  EXPECT_EQ(hostHtml("srv-\u202Emitciv"), "srv-&lt;U+202E&gt;mitciv");
  EXPECT_EQ(hostHtml(""), "(no name)");
}

}  // namespace
}  // namespace korvid::cp

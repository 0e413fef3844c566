// The stream buffer behind std::cout and std::cerr hands whole UTF-8
// characters to the console writer: a character cut in two would show as two
// replacement marks on a Windows console.
#include "platform/process/console_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvid::platform {
namespace {

struct Recorder {
  std::vector<std::string> writes;
  TextStreamBuf buf{[this](std::string_view s) { writes.emplace_back(s); }};
};

TEST(TextStreamBuf, HandsOverOnlyWholeCharacters) {
  // Text fed one byte at a time: every write the writer gets is whole, and
  // together they are the text.
  const std::string text = "é installé — 𝄞 €\n";
  Recorder r;
  std::ostream out(&r.buf);
  for (char c : text) out.put(c);
  std::string joined;
  for (const std::string& w : r.writes) {
    ASSERT_FALSE(w.empty());
    // A write never ends inside a character: its last byte is ASCII or the
    // last byte of a sequence, whose lead byte announced the right length.
    size_t lead = w.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(w[lead]) & 0xC0) == 0x80) --lead;
    auto first = static_cast<unsigned char>(w[lead]);
    size_t want = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    EXPECT_EQ(w.size() - lead, want) << "a write ends inside a character: " << w;
    joined += w;
  }
  EXPECT_EQ(joined, text);
}

TEST(TextStreamBuf, WritesAtOnceWithoutAFlush) {
  // What goes to the output and the error stream keeps its order only when
  // nothing waits for a flush.
  Recorder r;
  std::ostream out(&r.buf);
  out << "service korvid installé et démarré (LocalSystem)\n";
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0], "service korvid installé et démarré (LocalSystem)\n");
}

TEST(TextStreamBuf, HandsOverACutCharacterWhenItEnds) {
  // Bytes that never become a whole character are not lost.
  std::vector<std::string> writes;
  {
    TextStreamBuf buf([&writes](std::string_view s) { writes.emplace_back(s); });
    std::ostream out(&buf);
    out << "ab\xC3";
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "ab");
  }
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "\xC3");
}

}  // namespace
}  // namespace korvid::platform

#include "base/log.h"

#include <gtest/gtest.h>

namespace korvid {
namespace {

// A value is written bare only when the line splits back into its keys and
// values without doubt; otherwise it is quoted with Go's escapes.
TEST(LogText, ValuesAreQuotedWhenNotPlainlyOneWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"école.example", "école.example"},
      {"C:\\ProgramData", "C:\\ProgramData"},
      {"a<b>&'c", "a<b>&'c"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"k=v", R"("k=v")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"\u00a0nbsp", R"("\u00a0nbsp")"},
      // Unicode spaces and invisible characters.
      {"em\u2003space", R"("em\u2003space")"},
      {"hair\u200aspace", R"("hair\u200aspace")"},
      {"ideo\u3000space", R"("ideo\u3000space")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"bom\ufeff", R"("bom\ufeff")"},
      {"line\u2028sep", R"("line\u2028sep")"},
      {"private\ue000", R"("private\ue000")"},
      {"unassigned\u0378", R"("unassigned\u0378")"},
      {"replacement\ufffd", "\"replacement\ufffd\""},
  };
  for (const auto& [value, want] : cases) {
    LogRecord r;
    r.msg = "m";
    r.attrs.emplace_back("k", value);
    EXPECT_EQ(plainText(r), "m k=" + want) << value;
  }
}

}  // namespace
}  // namespace korvid

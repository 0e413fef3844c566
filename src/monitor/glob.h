// Glob patterns shared by the filter and the threshold rules: "*" any run of
// bytes (the empty run included), "?" any one byte, every other byte itself,
// case counting, no escape.
#pragma once

#include <string_view>

namespace korvid::monitor {

// One pass with a single backtrack point. A literal byte is compared before the
// star test, so a "*" in the pattern facing a "*" in the text is taken as the
// same byte first and does not open a backtrack point there.
bool matchGlob(std::string_view pattern, std::string_view text);

}  // namespace korvid::monitor

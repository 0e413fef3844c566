// Text shaping shared by the backup probes: outside tools print messages over
// several lines with arbitrary spacing, and checks carry them on one short line.
#pragma once

#include <string>
#include <string_view>

namespace korvid::probes {

// Splits at runs of white space (Unicode spaces included), drops empty pieces,
// joins with single blanks.
std::string collapseSpace(std::string_view s);

// The first n bytes followed by "…" when s is longer than n bytes; s otherwise.
// The cut counts bytes, so it may fall inside a multi-byte character.
std::string cutBytes(std::string_view s, size_t n);

// White space collapsed, then cut at 300 bytes.
std::string compactMessage(std::string_view s);

// The text up to its first carriage return or line feed, cut at 120 bytes, then
// trimmed of leading and trailing white space.
std::string firstLine(std::string_view s);

}  // namespace korvid::probes

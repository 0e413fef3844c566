// Reading JSON that comes from outside one value at a time, the lenient way.
#pragma once

#include <string>
#include <string_view>

namespace korvid {

// JSON text made readable: every invalid UTF-8 byte, and every \u escape of a
// surrogate without its other half, becomes U+FFFD, so that one bad character
// costs that character and not the whole text.
std::string lenientJsonText(std::string_view text);

// Whether the first JSON value in text has ended (or cannot start at all), so
// that a reader who wants that value only need not wait for another byte. A
// number at the very end is not known to have ended.
bool firstValueEnded(std::string_view text);

}  // namespace korvid

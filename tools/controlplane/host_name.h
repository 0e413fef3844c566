// Host names as enrolment compares and the fleet pages show them. Two names
// that a person reading the fleet page would take for one (case, blanks around
// them, compatibility forms such as full-width letters, the many hyphen-like
// dashes) fold to one key; names that cannot be shown as they are (empty,
// control characters, direction overrides, invisible format characters) are
// refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::cp {

// Longest host name accepted, in bytes.
inline constexpr size_t kMaxHostName = 255;

// The key that host names are compared by within a fleet, or why the name is
// refused.
Result<std::string> hostKey(std::string_view host);

// The name as sent, made inert for HTML: escaped, and any character that would
// act rather than show (from a name stored before such names were refused)
// written as its code, e.g. <U+202E>. The element around it carries
// dir="auto", which isolates its direction from the text around it.
std::string hostHtml(std::string_view host);

}  // namespace korvid::cp

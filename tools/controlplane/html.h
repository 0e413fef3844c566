// Text made safe for the fleet pages. Everything a machine sent (host names,
// check messages, details, inventory) passes through here before it reaches
// HTML, in element text and in quoted attribute values alike.
#pragma once

#include <string>
#include <string_view>

namespace korvid::cp {

// The text with & < > " ' as character references and invalid UTF-8 replaced,
// usable inside an element and inside a quoted attribute.
std::string html(std::string_view text);

// The text percent-encoded for one query-string value.
std::string urlComponent(std::string_view text);

}  // namespace korvid::cp

// URLs as they may be shown in a log line or an error text.
#pragma once

#include <string>
#include <string_view>

namespace korvid::platform {

// A password written in the URL becomes "***" ("http://user:***@proxy:3128");
// everything else is left as written.
std::string redactedURL(std::string_view url);

}  // namespace korvid::platform

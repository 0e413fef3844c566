// The URL that a web server directive names (a redirect target, a proxy
// backend), read as those directives take it, not as an HTTP client would: any
// scheme, an authority after "//", and the checks that make a text "not a URL"
// (control bytes, a bad percent escape, a port that is not digits, a character
// that no host name holds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::inventory {

// What the inventory needs of a directive's URL: its scheme and its host.
struct DirectiveUrl {
  std::string scheme;  // lower case; empty for a relative reference
  std::string host;    // host and port as written (IPv6 in brackets), escapes decoded
};

std::optional<DirectiveUrl> parseDirectiveUrl(std::string_view text);

// The host of "host:port" or "[v6]:port" without port and brackets.
std::string hostWithoutPort(std::string_view host);

}  // namespace korvid::inventory

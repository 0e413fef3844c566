// The generic URL reading that redirect targets and proxy backends need: any
// scheme, an authority after "//", and the checks that make a text "not a URL"
// (control bytes, a bad percent escape, a port that is not digits, a character
// that no host name holds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::inventory {

struct ParsedUrl {
  std::string scheme;  // lower case; empty for a relative reference
  std::string host;    // host and port as written (IPv6 in brackets), escapes decoded
};

std::optional<ParsedUrl> parseUrl(std::string_view text);

// The host of "host:port" or "[v6]:port" without port and brackets.
std::string hostWithoutPort(std::string_view host);

}  // namespace korvid::inventory

// The parts of an http or https URL that the HTTP clients need to pick a proxy
// and to open a connection.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::platform {

struct HttpURL {
  std::string scheme;    // "http" or "https", lower case
  std::string userinfo;  // before "@", as written
  std::string host;      // lower case; an IPv6 address without its brackets
  int port = 0;          // the default port of the scheme when none is written
  std::string target;    // path and query, "/" at least; the fragment is dropped
};

// Parses an absolute http or https URL; an error names what is wrong.
Result<HttpURL> parseHttpURL(std::string_view url);

// "host:port", with brackets around an IPv6 address.
std::string hostPort(const HttpURL& u);

}  // namespace korvid::platform

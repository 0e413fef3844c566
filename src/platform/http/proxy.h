// Which proxy an HTTP request goes through, from the usual environment
// variables, with the same rules on every platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/url.h"

namespace korvid::platform {

struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// The three settings, each from its upper-case variable when that is not empty,
// else from the lower-case one.
ProxyEnv proxyEnvFrom(const std::function<std::optional<std::string>(const std::string&)>& getenv);
ProxyEnv proxyEnvironment();  // from this process's environment

// The proxy for a request to this URL, as an absolute URL ("http://" added when
// the setting has no scheme), or nothing for a direct connection. Loopback
// hosts are always reached directly. NO_PROXY holds "*" or comma-separated
// entries: an IP address, a CIDR block, or a domain name (which covers its
// sub-domains; a leading "." or "*." covers only them), each with an optional
// ":port".
std::optional<std::string> proxyFor(const HttpURL& target, const ProxyEnv& env);

// Whether a URL's host names this machine: "localhost", or an address in
// 127.0.0.0/8 or ::1 (an IPv4-mapped loopback address included).
bool isLoopbackHost(std::string_view host);

}  // namespace korvid::platform

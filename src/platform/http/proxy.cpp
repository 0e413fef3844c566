#include "platform/http/proxy.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "platform/process/process.h"

namespace korvid::platform {
namespace {

using IP = std::array<uint8_t, 16>;  // IPv4 addresses as IPv4-mapped IPv6

std::optional<IP> parseIPv4(std::string_view s) {
  IP ip{};
  ip[10] = ip[11] = 0xff;
  std::vector<std::string> parts = split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    const std::string& p = parts[i];
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    ip[12 + i] = static_cast<uint8_t>(v);
  }
  return ip;
}

std::optional<IP> parseIPv6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  bool compressed = false;
  std::optional<IP> v4;
  if (size_t dc = s.find("::"); dc != std::string_view::npos) {
    compressed = true;
    if (s.find("::", dc + 1) != std::string_view::npos) return std::nullopt;
  }
  auto groups = [&](std::string_view part, std::vector<uint16_t>& out, bool last) -> bool {
    if (part.empty()) return true;
    std::vector<std::string> pieces = split(part, ':');
    for (size_t i = 0; i < pieces.size(); ++i) {
      const std::string& p = pieces[i];
      if (last && i + 1 == pieces.size() && p.find('.') != std::string::npos) {
        v4 = parseIPv4(p);
        if (!v4) return false;
        out.push_back(static_cast<uint16_t>((*v4)[12] << 8 | (*v4)[13]));
        out.push_back(static_cast<uint16_t>((*v4)[14] << 8 | (*v4)[15]));
        continue;
      }
      if (p.empty() || p.size() > 4) return false;
      uint16_t v = 0;
      for (char c : p) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = static_cast<uint16_t>(v << 4 | d);
      }
      out.push_back(v);
    }
    return true;
  };
  if (compressed) {
    size_t dc = s.find("::");
    if (!groups(s.substr(0, dc), head, false) || !groups(s.substr(dc + 2), tail, true))
      return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!groups(s, head, true) || head.size() != 8) return std::nullopt;
  }
  IP ip{};
  for (size_t i = 0; i < head.size(); ++i) {
    ip[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    ip[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    size_t g = 8 - tail.size() + i;
    ip[2 * g] = static_cast<uint8_t>(tail[i] >> 8);
    ip[2 * g + 1] = static_cast<uint8_t>(tail[i]);
  }
  return ip;
}

std::optional<IP> parseIP(std::string_view s) {
  if (s.find(':') != std::string_view::npos) return parseIPv6(s);
  return parseIPv4(s);
}

bool isV4(const IP& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const IP& ip) {
  if (isV4(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

// addr/bits, with an IPv4 prefix counted within its mapped form.
struct Cidr {
  IP net;
  int bits;
  bool contains(const IP& ip) const {
    for (int b = 0; b < bits; ++b) {
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (b % 8));
      if ((net[b / 8] & mask) != (ip[b / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> parseCidr(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IP> ip = parseIP(s.substr(0, slash));
  std::string_view bits = s.substr(slash + 1);
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  const bool v4 = s.substr(0, slash).find(':') == std::string_view::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4 ? n + 96 : n};
}

// host[:port] or [v6]:port; the port is empty when absent.
void splitHostPort(std::string_view entry, std::string& host, std::string& port) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      host = std::string(entry.substr(1, close - 1));
      if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
      return;
    }
  }
  size_t colon = entry.rfind(':');
  // A bare IPv6 address has several colons and no port.
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = std::string(entry.substr(0, colon));
    port = std::string(entry.substr(colon + 1));
  } else {
    host = std::string(entry);
  }
}

bool bypassed(const HttpURL& target, const std::string& noProxy) {
  const std::string port = std::to_string(target.port);
  const std::optional<IP> ip = parseIP(target.host);
  for (const std::string& raw : split(noProxy, ',')) {
    const std::string entry = asciiLower(trimSpace(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (std::optional<Cidr> c = parseCidr(entry)) {
      if (ip && c->contains(*ip)) return true;
      continue;
    }
    std::string host, eport;
    splitHostPort(entry, host, eport);
    if (host.empty()) continue;
    const bool portOk = eport.empty() || eport == port;
    if (std::optional<IP> eip = parseIP(host)) {
      if (ip && *ip == *eip && portOk) return true;
      continue;
    }
    if (host.rfind("*.", 0) == 0) host.erase(0, 1);
    const bool matchesItself = host.front() != '.';
    if (matchesItself) host.insert(0, ".");
    const std::string& h = target.host;
    const bool suffix = h.size() >= host.size() && h.compare(h.size() - host.size(), host.size(), host) == 0;
    if ((suffix || (matchesItself && h == host.substr(1))) && portOk) return true;
  }
  return false;
}

}  // namespace

ProxyEnv proxyEnvFrom(const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  auto any = [&](const char* upper, const char* lower) {
    std::optional<std::string> v = getenv(upper);
    if (v && !v->empty()) return *v;
    return getenv(lower).value_or("");
  };
  return {any("HTTP_PROXY", "http_proxy"), any("HTTPS_PROXY", "https_proxy"),
          any("NO_PROXY", "no_proxy")};
}

ProxyEnv proxyEnvironment() { return proxyEnvFrom(getEnv); }

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::optional<IP> ip = parseIP(host);
  return ip && isLoopback(*ip);
}

std::optional<std::string> proxyFor(const HttpURL& target, const ProxyEnv& env) {
  const std::string& proxy = target.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (trimSpace(proxy).empty()) return std::nullopt;
  if (isLoopbackHost(target.host)) return std::nullopt;
  if (bypassed(target, env.noProxy)) return std::nullopt;
  std::string p(trimSpace(proxy));
  if (p.find("://") == std::string::npos) p = "http://" + p;
  return p;
}

}  // namespace korvid::platform

#include "platform/http/url.h"

#include <algorithm>

#include "platform/http/shown_url.h"

#include "base/text.h"

namespace korvid::platform {

Result<HttpURL> parseHttpURL(std::string_view url) {
  const std::string shown = quote(redactedURL(url));
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return Error::New("URL " + shown + " : caractère de contrôle");
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return Error::New("URL " + shown + " : schéma absent");
  HttpURL u;
  u.scheme = asciiLower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https")
    return Error::New("URL " + shown + " : schéma non pris en charge " + quote(u.scheme));
  std::string_view rest = url.substr(sep + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error::New("URL " + shown + " : hôte IPv6 mal fermé");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error::New("URL " + shown + " : port illisible");
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error::New("URL " + shown + " : hôte absent");
  if (host.find(' ') != std::string_view::npos) return Error::New("URL " + shown + " : hôte illisible");
  u.host = asciiLower(host);

  u.port = u.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || p > 65535) return Error::New("URL " + shown + " : port illisible");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return Error::New("URL " + shown + " : port illisible");
    u.port = p;
  }

  if (target.empty() || target.front() == '?') u.target = "/";
  for (char c : target) {
    if (c == ' ')
      u.target += "%20";
    else
      u.target += c;
  }
  return u;
}

std::string redactedURL(std::string_view url) {
  size_t sep = url.find("://");
  const size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const size_t colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string hostPort(const HttpURL& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return h + ":" + std::to_string(u.port);
}

}  // namespace korvid::platform

/*
 * Extracts the scheme and host of a URL and refuses malformed text. parseDirectiveUrl removes the
 * fragment, then takes scheme, query, authority and path in that order, since each cut decides
 * what the next search may see. Fragment, userinfo and path are decoded only to check their
 * escapes; the decoded host, port included, is kept. hostWithoutPort is a separate step for
 * callers that want the bare name or address.
 */
#include "inventory/directive_url.h"

#include <algorithm>

#include "base/text.h"

namespace korvid::inventory {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  // Expects a digit that passed isHex. Setting bit 0x20 lowers the letter: 'F' becomes 'f', which
  // gives 5 + 10 = 15.
  return (c | 0x20) - 'a' + 10;
}

// Characters a host may hold unescaped: unreserved, sub-delims, and the ":" "[" "]"
// of ports and IPv6 literals (plus "<" ">" '"', which cannot be escaped either).
bool hostChar(unsigned char c) {
  if (c >= 0x80 || isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

enum class UrlComponent { Host, Zone, Path, Other };

// Percent escapes decoded; nothing when one is malformed or, in a host, when a
// character is not allowed there.
std::optional<std::string> unescape(std::string_view s, UrlComponent component) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // Two digits must follow: in "ab%4" i is 2, and 2 + 2 reaches the size of 4, so it is
      // refused.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      // "%C3" gives 12 * 16 + 3 = 195, which a host may hold; "%41" gives 65, which it must spell
      // as "A".
      const int v = hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
      // A host spells ASCII as itself; only "%25" (the zone mark) and bytes of
      // non-ASCII names may be escaped.
      if (component == UrlComponent::Host && v < 0x80 && s.substr(i, 3) != "%25") return std::nullopt;
      // A zone may escape a blank, the percent sign and whatever hostChar allows below 0x80; "%2F"
      // is refused because a slash is not among them.
      if (component == UrlComponent::Zone && s.substr(i, 3) != "%25" && v != ' ' &&
          (v >= 0x80 || !hostChar(static_cast<unsigned char>(v))))
        return std::nullopt;
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if ((component == UrlComponent::Host || component == UrlComponent::Zone) && !hostChar(static_cast<unsigned char>(c)))
      return std::nullopt;
    out += c;
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  // Checks the form only: a lone ":" passes, and the number has no upper bound.
  return std::all_of(p.begin() + 1, p.end(), isDigit);
}

std::optional<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
    // "[fe80::1%25en0]:80" is cut into "[fe80::1", "%25en0" and "]:80", because the zone follows
    // looser escape rules; joined again they give "[fe80::1%en0]:80".
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescape(host.substr(0, zone), UrlComponent::Host);
      auto b = unescape(host.substr(zone, close - zone), UrlComponent::Zone);
      auto c = unescape(host.substr(close), UrlComponent::Host);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // What follows the last colon must be a port, so "example.com:http" is refused.
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, UrlComponent::Host);
}

bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // "%" is let through because the caller checks the escapes with unescape, and "@" because the
    // caller splits at the last one.
    return isAlpha(c) || isDigit(c) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::optional<DirectiveUrl> parseDirectiveUrl(std::string_view text) {
  std::string_view rest = text;
  // Cut first, so that a "?", ":" or "/" in the fragment is not taken for a delimiter.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!unescape(rest.substr(hash + 1), UrlComponent::Other)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::nullopt;

  DirectiveUrl u;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // a colon with no scheme before it
      u.scheme = asciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) return u;  // opaque: "mailto:someone"
    const size_t colon = rest.find(':');
    // Without a scheme, a colon may not appear in the first path segment: "1a:b" is refused,
    // "a/b:c" is not. With no slash, find gives npos, which is larger than any colon's position.
    if (colon != std::string_view::npos && colon < rest.find('/')) return std::nullopt;
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host = authority;
    // The last "@" ends the userinfo, so "a@b@h" has the host "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo) || !unescape(userinfo, UrlComponent::Other)) return std::nullopt;
      host = authority.substr(at + 1);
    }
    auto h = parseHost(host);
    if (!h) return std::nullopt;
    u.host = std::move(*h);
  }
  if (!unescape(rest, UrlComponent::Path)) return std::nullopt;
  return u;
}

std::string hostWithoutPort(std::string_view host) {
  const size_t colon = host.rfind(':');
  // In "[::1]" the last colon is followed by "1]", which is no port, so nothing is cut; "[::1]:80"
  // loses ":80". Both then lose their brackets and give "::1".
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon)))
    host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace korvid::inventory


/*
 * Fills a vhost record from the directives of one VirtualHost block. directive picks the field by
 * the lower-case name; host names pass through hostOnly, FastCGI targets through fcgiBackend, and
 * redirects through redirect, which strips variables before it parses the URL. Calls must follow
 * the order of the file, since pendingCond carries a RewriteCond over to the next RewriteRule and
 * a redirect is compared with the ServerName read so far. Nothing here reports an error.
 */
#include "inventory/vhost.h"

#include <charconv>

#include "base/text.h"
#include "base/unicode.h"
#include "inventory/directive_url.h"

namespace korvid::inventory {
namespace {

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFoldAscii(s.substr(0, prefix.size()), prefix);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The paths that mean "the whole site" in Redirect and RedirectMatch.
bool wholeSite(std::string_view path) {
  return path == "/" || path == "^/(.*)$" || path == "^(.*)$" || path == "(.*)";
}

}  // namespace

std::string stripVariableRefs(std::string_view s) {
  // Scanned by hand rather than with a regex engine: a backtracking engine
  // recurses once per character of "[^}]*", and a long "%{..." in a
  // configuration line would exhaust a service thread's stack.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '{') {
      // An unclosed "%{" is no reference and is copied as it stands.
      if (const size_t close = s.find('}', i + 2); close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    // One digit only, so "$12" leaves "2" behind.
    if ((s[i] == '$' || s[i] == '%') && i + 1 < s.size() && isDigit(s[i + 1])) {
      i += 2;
      continue;
    }
    out += s[i++];
  }
  return out;
}

void redirect(vhost& v, std::string_view target, bool conditional) {
  const bool self = target.find("%{HTTP_HOST}") != std::string_view::npos ||
                    target.find("%{SERVER_NAME}") != std::string_view::npos;
  const auto url = parseDirectiveUrl(stripVariableRefs(target));
  if (!url || url->scheme.empty()) return;  // relative targets stay on the site
  const std::string host = lowerUnicode(hostWithoutPort(url->host));
  // The name known so far: a redirect above ServerName compares with no name.
  const bool same = self || host.empty() || host == v.name;
  // A condition does not matter here: a rewrite to https on the own name counts even behind a
  // RewriteCond. Plain http to the own name records nothing.
  if (same && equalFoldAscii(url->scheme, "https")) {
    v.httpsRedirect = true;
  } else if (!same && !conditional) {
    v.redirectTo = host;
  }
}

bool redirectFlag(std::string_view flags) {
  while (!flags.empty() && (flags.front() == '[' || flags.front() == ']')) flags.remove_prefix(1);
  while (!flags.empty() && (flags.back() == '[' || flags.back() == ']')) flags.remove_suffix(1);
  // "[R=301,L]" has lost its brackets by now and splits into "R=301" and "L"; the first matches as
  // "r=301".
  for (const std::string& part : split(flags, ',')) {
    const std::string f = asciiLower(trimSpace(part));
    if (f == "r" || f == "redirect" || f.starts_with("r=") || f.starts_with("redirect="))
      return true;
  }
  return false;
}

int64_t vhostPort(std::string_view address) {
  const size_t colon = address.rfind(':');
  // A closing bracket at the end means the last colon belongs to the IPv6 address: "[2001:db8::1]"
  // gives 80, "[2001:db8::1]:443" gives 443.
  if (colon == std::string_view::npos || address.ends_with(']')) return 80;
  std::string_view digits = address.substr(colon + 1);
  // from_chars reads a minus sign but no plus, so the plus is taken off by hand.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 80;  // one sign only
  }
  int64_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Trailing characters and overflow also fall back to 80, as for "*:*".
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 80;
  return port;
}

std::string hostOnly(std::string_view text) {
  std::string s = lowerUnicode(trimSpace(text));
  if (const size_t scheme = s.find("://"); scheme != std::string::npos) s.erase(0, scheme + 3);
  if (const size_t cut = s.find_first_of(":/"); cut != std::string::npos) s.resize(cut);
  return s;
}

std::string fcgiBackend(std::string_view text) {
  if (startsWithFold(text, "proxy:")) text.remove_prefix(6);
  if (startsWithFold(text, "unix:")) {
    text.remove_prefix(5);
    return std::string(text.substr(0, text.find('|')));
  }
  if (auto url = parseDirectiveUrl(text); url && !url->host.empty()) return url->host;
  return std::string(text);
}

void directive(vhost& v, std::string_view name, std::span<const std::string> args) {
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (name == "servername") {
    v.name = hostOnly(first);
  } else if (name == "serveralias") {
    for (const std::string& a : args)
      if (std::string h = hostOnly(a); !h.empty()) v.aliases.push_back(std::move(h));
  } else if (name == "documentroot") {
    v.docRoot = std::string(first);
  } else if (name == "sslengine") {
    v.ssl = equalFoldAscii(first, "on");
  } else if (name == "sslcertificatefile") {
    v.cert = std::string(first);
  } else if (name == "assignuserid" || name == "suexecusergroup") {
    v.user = std::string(first);
    v.group = args.size() > 1 ? args[1] : std::string();
  } else if (name == "sethandler") {
    if (startsWithFold(first, "proxy:")) v.php = fcgiBackend(first);
  } else if (name == "proxypass" || name == "proxypassmatch") {
    for (const std::string& a : args)
      if (startsWithFold(a, "fcgi://") || startsWithFold(a, "unix:")) v.php = fcgiBackend(a);
  } else if (name == "rewritecond") {
    v.pendingCond = true;
  } else if (name == "rewriterule") {
    // Read and cleared before the flags are examined, so a rule that is no redirect uses up the
    // condition too.
    const bool conditional = v.pendingCond;
    v.pendingCond = false;
    if (args.size() >= 3 && redirectFlag(args[2])) redirect(v, args[1], conditional);
  } else if (name == "redirect" || name == "redirectmatch" || name == "redirectpermanent") {
    if (args.size() != 2 && args.size() != 3) return;
    const size_t path = args.size() == 2 ? 0 : 1;
    if (wholeSite(args[path])) redirect(v, args[path + 1], false);
  }
}

}  // namespace korvid::inventory

// One VirtualHost block of an Apache configuration and the reading of the
// directives inside it that the site inventory reports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvid::inventory {

struct vhost {
  std::string file;                  // where the block was opened
  std::vector<int64_t> ports;        // from the block's addresses
  std::string name;                  // ServerName, bare host in lower case
  std::vector<std::string> aliases;  // ServerAlias names, accumulated
  bool ssl = false;                  // SSLEngine on
  std::string docRoot;               // DocumentRoot
  std::string user;                  // AssignUserID / SuexecUserGroup
  std::string group;
  std::string php;   // the FastCGI backend of SetHandler / ProxyPass / ProxyPassMatch
  std::string cert;  // SSLCertificateFile
  bool httpsRedirect = false;  // the whole site is sent to its own name over https
  std::string redirectTo;      // the other host the whole site is sent to
  bool pendingCond = false;    // a RewriteCond waits for its RewriteRule
};

// Applies one directive (name in lower case, arguments as written) to the block.
void directive(vhost& v, std::string_view name, std::span<const std::string> args);
inline void directive(vhost& v, std::string_view name, std::initializer_list<std::string> args) {
  directive(v, name, std::span<const std::string>(args.begin(), args.size()));
}

// Reads one redirect target; a conditional one (a rewrite behind a RewriteCond)
// never names another host.
void redirect(vhost& v, std::string_view target, bool conditional);

// Whether a RewriteRule's flags ("[R=301,L]") make it a redirect.
bool redirectFlag(std::string_view flags);

// The port of one VirtualHost address: what follows the last ":" as a signed
// decimal, else 80 ("*", "example.org", "[2001:db8::1]").
int64_t vhostPort(std::string_view address);

// The bare host of a name, alias or URL, in lower case (Unicode simple case
// mapping, so that École.example and école.example are one name).
std::string hostOnly(std::string_view text);

// The FastCGI backend a handler or proxy target names: a socket path after
// "unix:", a URL's host and port, or the text itself.
std::string fcgiBackend(std::string_view text);

// The target with server variables ("%{HTTP_HOST}") and back-references ("$1",
// "%1") removed: the text matched by %\{[^}]*\}|[$%][0-9], leftmost first.
std::string stripVariableRefs(std::string_view target);

}  // namespace korvid::inventory

#include "fleet_session.h"

#include <sodium.h>

#include "auth.h"
#include "base/text.h"
#include "html.h"
#include "page_layout.h"

namespace korvid::cp {

namespace {

std::string keyedHex(std::string_view text, const unsigned char* key, size_t keyLength) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key,
                     keyLength);
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

std::string newSessionId() { return randomHex(32); }

std::string sessionDigest(std::string_view sessionId) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string formTokenOf(std::string_view secret) {
  // Keyed by a digest of the session's own secret, of the length the hash takes.
  unsigned char key[crypto_generichash_KEYBYTES_MAX] = {};
  crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
  std::string out = keyedHex("form", key, sizeof key);
  sodium_memzero(key, sizeof key);
  return out;
}

std::string formTokenField(std::string_view token) {
  return "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) + "\" value=\"" + html(token) + "\">";
}

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
  for (const std::string& pair : split(cookieHeader, ';')) {
    std::string_view p = trimSpace(pair);
    const size_t eq = p.find('=');
    if (eq != std::string_view::npos && trimSpace(p.substr(0, eq)) == name)
      return std::string(trimSpace(p.substr(eq + 1)));
  }
  return std::nullopt;
}

std::string loginPage(std::string_view error) {
  std::string body = "<form class=\"login\" method=\"post\" action=\"/fleet/login\"><h1>korvid fleet</h1>"
                     "<label for=\"token\">Admin token</label>"
                     "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" "
                     "required autofocus>";
  if (!error.empty()) body += "<p class=\"error\">" + html(error) + "</p>";
  body += "<button type=\"submit\">Sign in</button></form>";
  return page("korvid fleet: sign in", body, 0);
}

}  // namespace korvid::cp

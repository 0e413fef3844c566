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

FleetSession::FleetSession(std::string token) : token_(std::move(token)) {
  formKey_.resize(crypto_generichash_KEYBYTES);
  randombytes_buf(formKey_.data(), formKey_.size());
  if (token_.empty()) return;
  unsigned char key[crypto_generichash_KEYBYTES];
  randombytes_buf(key, sizeof key);
  value_ = keyedHex(token_, key, sizeof key);
  sodium_memzero(key, sizeof key);
}

std::string FleetSession::formToken(std::string_view sessionValue) const {
  return keyedHex(std::string("form|") + std::string(sessionValue),
                  reinterpret_cast<const unsigned char*>(formKey_.data()), formKey_.size());
}

std::string formTokenField(std::string_view token) {
  return "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) + "\" value=\"" + html(token) + "\">";
}

bool FleetSession::validToken(std::string_view token) const { return !token_.empty() && sameSecret(token, token_); }

bool FleetSession::validCookieHeader(std::string_view cookieHeader) const {
  if (value_.empty()) return false;
  auto v = cookieValue(cookieHeader, kSessionCookie);
  return v && sameSecret(*v, value_);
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

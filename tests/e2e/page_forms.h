// What an operator's browser does on the fleet pages, for the tests that make
// changes there: sign in, read a page's form token and a form's fields, and
// post a form as the page would.
#pragma once

#include <httplib.h>
#include <sodium.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

namespace korvid::e2e {

// The session cookie ("korvid_session=…") the sign-in form hands out for
// token, or "" when it is refused.
template <class C>
std::string signIn(C& client, const std::string& token) {
  auto r = client.Post("/fleet/login", "token=" + httplib::detail::encode_query_param(token),
                       "application/x-www-form-urlencoded");
  if (!r || r->status != 303) return "";
  const std::string set = r->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

// The hidden fields of the first form of page posting to action, in order of appearance.
inline std::optional<std::map<std::string, std::string>> formFields(const std::string& page,
                                                                    const std::string& action) {
  const size_t at = page.find("action=\"" + action + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::string form = page.substr(at, page.find("</form>", at) - at);
  std::map<std::string, std::string> fields;
  std::regex hidden(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
  for (auto it = std::sregex_iterator(form.begin(), form.end(), hidden); it != std::sregex_iterator(); ++it)
    fields[(*it)[1].str()] = (*it)[2].str();
  return fields;
}

// The fields as a form body.
inline std::string formBody(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + k + "=" + httplib::detail::encode_query_param(v);
  return body;
}

template <class C>
httplib::Result postForm(C& client, const std::string& cookie, const std::string& action,
                         const std::map<std::string, std::string>& fields) {
  return client.Post(action, httplib::Headers{{"Cookie", cookie}}, formBody(fields),
                     "application/x-www-form-urlencoded");
}

// How the pages show a public key given in standard base64: "SHA256:" and the
// unpadded base64 of its SHA-256.
inline std::string keyFingerprint(const std::string& publicKeyBase64) {
  unsigned char key[64];
  size_t n = 0;
  if (sodium_base642bin(key, sizeof key, publicKeyBase64.data(), publicKeyBase64.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key, n);
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + out;
}

}  // namespace korvid::e2e

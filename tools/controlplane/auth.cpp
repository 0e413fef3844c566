/*
 * Keeps fleet keys and admin tokens as SHA-256 digests, each with a name, and finds the name that
 * a presented secret belongs to. The add methods check the name, refuse empty or repeated secrets
 * and store only the digest. The addFile methods feed them from files that checkSecretFile has
 * found closed to other users. fleetOf and nameOf hash what is presented and search through
 * matching, so entries have to be added before a lookup can succeed.
 */
#include "auth.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sodium.h>

#include <fstream>

#include "base/text.h"

namespace korvid::cp {

namespace {

// Secrets of different lengths become 32 bytes each, which sodium_memcmp needs, as it compares a
// single given length.
std::array<unsigned char, 32> digestOf(std::string_view s) {
  std::array<unsigned char, 32> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return d;
}

// Fleet and admin names: they name answer files and appear in the audit log.
bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  // A slash is already refused above; these two are made of allowed characters but mean folders in
  // a path.
  return name != "." && name != "..";
}

// The entry whose digest is d. Every entry is compared, so the time taken does
// not tell which one matched or how far a guess came.
template <class Entry>
const Entry* matching(const std::vector<Entry>& entries, const std::array<unsigned char, 32>& d) {
  const Entry* found = nullptr;
  // The comparison stands before the test of found, so it also runs for entries after the match.
  // Swapping the two would skip them and make the time depend on the position.
  for (const auto& e : entries)
    if (sodium_memcmp(e.digest.data(), d.data(), d.size()) == 0 && !found) found = &e;
  return found;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL: 16 bytes need 33 characters here and leave 32 after
  // the pop.
  std::string hex(2 * bytes + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

bool sameSecret(std::string_view a, std::string_view b) {
  auto da = digestOf(a), db = digestOf(b);
  return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

std::optional<std::string> bearerToken(std::string_view authorization) {
  // The space belongs to the scheme, so "Bearer" alone gives nothing, while "Bearer " gives an
  // empty token, which the add methods never store.
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() < scheme.size() || !equalFoldAscii(authorization.substr(0, scheme.size()), scheme))
    return std::nullopt;
  return std::string(trimSpace(authorization.substr(scheme.size())));
}

Error FleetKeys::add(std::string_view entry) {
  // The first '=' splits, so a key may contain more of them: "ops=ab==" is fleet ops with key
  // "ab==".
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return Error::New("fleet key entry without '=': want NAME=KEY");
  std::string_view name = trimSpace(entry.substr(0, eq));
  std::string_view key = trimSpace(entry.substr(eq + 1));
  if (!validName(name))
    return Error::New("fleet name " + quote(name) + ": want letters, digits, '.', '_' or '-'");
  if (key.empty()) return Error::New("fleet " + std::string(name) + ": empty key");
  // One key must lead to one fleet, so a repeated key is refused. A repeated name is not: a fleet
  // may hold several keys at once.
  auto d = digestOf(key);
  for (const auto& k : keys_)
    if (sodium_memcmp(k.digest.data(), d.data(), d.size()) == 0)
      return Error::New("fleet " + std::string(name) + ": key already given to fleet " + k.fleet);
  keys_.push_back({std::string(name), d});
  return {};
}

Error checkSecretFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::New(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error::New(path + ": not a regular file");
  // Any permission for group or others refuses the file: 0640 leaves 040 under the mask, 0600
  // leaves 0.
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error::New(path + ": mode " + mode + " lets other users read or change it; want 0600 or 0400");
  }
  return {};
}

Result<std::string> readSecretFile(const std::string& path) {
  if (Error e = checkSecretFile(path)) return e;
  std::ifstream in(path);
  std::string line;
  // Only the first line counts. A file of no bytes fails here as "cannot read", one with a blank
  // first line below as "empty".
  if (!in || !std::getline(in, line)) return Error::New(path + ": cannot read");
  std::string secret(trimSpace(line));
  if (secret.empty()) return Error::New(path + ": empty");
  return secret;
}

Error FleetKeys::addFile(const std::string& path) {
  if (Error e = checkSecretFile(path)) return Error::Wrap("keys file " + e.text(), e);
  std::ifstream in(path);
  if (!in) return Error::New("keys file " + path + ": cannot open");
  std::string line;
  // n also counts blank and comment lines, so the error names the line as an editor shows it.
  // Entries added before a faulty line stay in keys_.
  for (int n = 1; std::getline(in, line); ++n) {
    std::string_view l = trimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    if (Error e = add(l)) return Error::Wrap("keys file " + path + ":" + std::to_string(n) + ": " + e.text(), e);
  }
  // getline ends the loop at the end of the file and on a read error alike; badbit tells them
  // apart.
  if (in.bad()) return Error::New("keys file " + path + ": read failed");
  return {};
}

Error AdminTokens::add(std::string_view name, std::string_view token) {
  if (!validName(name)) return Error::New("admin name " + quote(name) + ": want letters, digits, '.', '_' or '-'");
  if (token.empty()) return Error::New("admin " + std::string(name) + ": empty token");
  auto d = digestOf(token);
  for (const auto& t : tokens_) {
    // Unlike a fleet, an admin name may be given once only, so each name stands for a single
    // token.
    if (t.name == name) return Error::New("admin name " + std::string(name) + " given twice");
    if (sodium_memcmp(t.digest.data(), d.data(), d.size()) == 0)
      return Error::New("admin " + std::string(name) + ": token already given to " + t.name);
  }
  tokens_.push_back({std::string(name), d});
  return {};
}

Error AdminTokens::addFile(std::string_view spec) {
  std::string_view name = kDefaultAdminName, path = spec;
  // An '=' separates a name only when no '/' comes before it: "ops=keys/t" is admin ops with file
  // keys/t, while "keys/a=b" is a path as a whole and gets the default name.
  if (const size_t eq = spec.find('='); eq != std::string_view::npos && spec.substr(0, eq).find('/') == std::string_view::npos) {
    name = spec.substr(0, eq);
    path = spec.substr(eq + 1);
  }
  auto token = readSecretFile(std::string(path));
  if (!token) return token.error();
  return add(name, *token);
}

std::optional<std::string> AdminTokens::nameOf(std::string_view token) const {
  const Entry* found = matching(tokens_, digestOf(token));
  if (!found) return std::nullopt;
  return found->name;
}

std::optional<std::string> FleetKeys::fleetOf(std::string_view key) const {
  // Different keys can give the same fleet, since add allows a name to come again.
  const Entry* found = matching(keys_, digestOf(key));
  if (!found) return std::nullopt;
  return found->fleet;
}

}  // namespace korvid::cp

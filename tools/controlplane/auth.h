// Who may talk to the control plane: fleet keys (each belongs to one fleet) and
// the admin tokens (each with the name the audit log gives its holder), all
// compared without leaking through timing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid::cp {

// True when a and b are the same text. Both sides are hashed first so that the
// comparison runs over equal-length digests in constant time, whatever the lengths.
bool sameSecret(std::string_view a, std::string_view b);

// bytes random bytes in hex: machine identifiers, session ids.
std::string randomHex(size_t bytes);

// The credentials of "Authorization: Bearer <token>"; nothing for another scheme.
std::optional<std::string> bearerToken(std::string_view authorization);

// The secret held in a file (its first line, trimmed). The file must be a
// regular file that only its owner may read or write: a secret that other local
// users can read is no secret, and one given on the command line is visible to
// all of them in the process list.
Result<std::string> readSecretFile(const std::string& path);
// The same mode check alone.
Error checkSecretFile(const std::string& path);

class FleetKeys {
 public:
  // One "NAME=KEY" entry. Fleet names are letters, digits, '.', '_' and '-' (they
  // name answer files); a key may serve one fleet only.
  Error add(std::string_view entry);
  // A file of entries, one a line; blank lines and lines starting with # skipped.
  // The file must pass checkSecretFile.
  Error addFile(const std::string& path);

  bool empty() const { return keys_.empty(); }
  // The fleet of this key, or nothing. Every stored key is compared, so the time
  // taken does not tell which one matched or how far a guess came.
  std::optional<std::string> fleetOf(std::string_view key) const;

 private:
  struct Entry {
    std::string fleet;
    std::array<unsigned char, 32> digest;
  };
  std::vector<Entry> keys_;
};

// The name an admin token goes by when none is given.
inline constexpr std::string_view kDefaultAdminName = "admin";

class AdminTokens {
 public:
  // A token and the name its holder goes by. Names are letters, digits, '.',
  // '_' and '-'; neither a name nor a token may be given twice.
  Error add(std::string_view name, std::string_view token);
  // "NAME=PATH" or "PATH" (named kDefaultAdminName): the token is the first
  // line of the file, which must pass checkSecretFile. A NAME holds no '/', so
  // a path with a '=' in it is given with its folder ("./a=b").
  Error addFile(std::string_view spec);

  bool empty() const { return tokens_.empty(); }
  // The name of this token's holder, or nothing; every token is compared.
  std::optional<std::string> nameOf(std::string_view token) const;

 private:
  struct Entry {
    std::string name;
    std::array<unsigned char, 32> digest;
  };
  std::vector<Entry> tokens_;
};

}  // namespace korvid::cp

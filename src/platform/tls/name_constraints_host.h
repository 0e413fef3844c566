// The names an authority may vouch for. The TLS library reads an authority's
// name constraints without enforcing them, so the client checks them itself:
// the server certificate's DNS names and addresses must lie inside every
// permitted subtree of their kind and outside every excluded one, for each
// constrained authority of the chain.
#pragma once

#include <mbedtls/x509_crt.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

// Subtrees read from one certificate, past which its chain is refused.
inline constexpr size_t kMaxNameSubtrees = 64;

struct NameConstraints {
  std::vector<std::string> permittedDns, excludedDns;
  // An address then its mask: 8 bytes for IPv4, 32 for IPv6.
  std::vector<std::string> permittedIp, excludedIp;

  bool empty() const {
    return permittedDns.empty() && excludedDns.empty() && permittedIp.empty() && excludedIp.empty();
  }
};

// The constraints of an authority, empty when it has none; an error when the
// extension is malformed or holds more than kMaxNameSubtrees subtrees.
// Subtrees of other kinds (directory names, mail addresses, URIs) are not
// kept: the client matches servers on DNS names and addresses alone.
Result<NameConstraints> nameConstraintsOf(const mbedtls_x509_crt& ca);

// Whether every DNS name and address of the leaf's subjectAltName is allowed.
bool permitsNames(const NameConstraints& nc, const mbedtls_x509_crt& leaf);

// Mbed TLS's parser of certificates, told that a name-constraints extension
// is read (by nameConstraintsOf), so that a critical one does not make the
// authority unreadable; other critical extensions it does not know still do.
int parseCertificate(mbedtls_x509_crt* chain, std::string_view der);

}  // namespace korvid::platform

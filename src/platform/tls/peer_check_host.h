// What the TLS library leaves unchecked in a server's certificate chain
// (name constraints, a server named by its subject alone, an address), and
// the verification's reasons in plain words. One check per handshake.
#pragma once

#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/tls/name_constraints_host.h"

namespace korvid::platform {

class PeerCheck {
 public:
  // host: the name or the address that the certificate must match.
  explicit PeerCheck(const std::string& host);

  // An address is checked here against the certificate's addresses and never
  // sent as a server name; a name is both.
  bool isAddress() const { return addressLen_ != 0; }

  // The verifier's call for each certificate of the chain, its authorities
  // first (mbedtls_ssl_set_verify's or mbedtls_ssl_conf_verify's callback).
  static int verify(void* self, mbedtls_x509_crt* crt, int depth, uint32_t* flags);

  // Every flag that the chain's certificates were given.
  uint32_t seen() const { return seen_; }

  // The reasons a verification gives, the gravest first.
  std::string refusal(uint32_t flags) const;

 private:
  // The peer's address when the host is one: the certificate must name it.
  unsigned char address_[16] = {};
  size_t addressLen_ = 0;
  // The constraints of the chain's authorities seen so far; nothing when one
  // could not be read, which refuses the chain.
  std::optional<std::vector<NameConstraints>> constraints_{std::in_place};
  uint32_t seen_ = 0;
};

}  // namespace korvid::platform

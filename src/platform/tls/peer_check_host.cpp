/*
 * Adds checks of its own to the library's chain verification and puts the resulting flags into
 * words. The constructor decides whether the host is an address or a name; verify then runs once
 * per certificate, gathering the authorities' constraints before the leaf, at depth 0, is tested
 * against them and against the host. Findings go into *flags and seen_, and the return value stays
 * 0, since another value would abort the verification instead of recording a reason.
 */
#include "platform/tls/peer_check_host.h"

#include <arpa/inet.h>
#include <mbedtls/oid.h>

#include <cstring>

namespace korvid::platform {

// inet_pton accepts only numeric addresses and yields network byte order, the order of a
// certificate's address entries, so verify can compare bytes directly. For a name, addressLen_
// stays 0.
PeerCheck::PeerCheck(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    std::memcpy(address_, &v4, addressLen_ = 4);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    std::memcpy(address_, &v6, addressLen_ = 16);
  }
}

std::string PeerCheck::refusal(uint32_t flags) const {
  const bool address = addressLen_ != 0;
  struct Reason {
    uint32_t flags;
    const char* text;
  } reasons[] = {
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, "no trusted authority vouches for it"},
      {MBEDTLS_X509_BADCERT_CN_MISMATCH, nullptr},  // a name or an address, below
      {MBEDTLS_X509_BADCERT_EXPIRED, "certificate has expired"},
      {MBEDTLS_X509_BADCERT_FUTURE, "certificate is not yet valid"},
      {MBEDTLS_X509_BADCERT_REVOKED, "certificate revoked"},
      {MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE | MBEDTLS_X509_BADCERT_NS_CERT_TYPE,
       "certificate not meant for a TLS server"},
      {MBEDTLS_X509_BADCERT_BAD_MD | MBEDTLS_X509_BADCERT_BAD_PK | MBEDTLS_X509_BADCERT_BAD_KEY,
       "signature or key too weak"},
      {MBEDTLS_X509_BADCERT_OTHER, "name not permitted by the issuer's name constraints"},
  };
  std::string out;
  // Bits that no row of the table explains; the library words these below.
  uint32_t left = flags;
  for (const Reason& r : reasons) {
    if (!(flags & r.flags)) continue;
    left &= ~r.flags;
    if (!out.empty()) out += ", ";
    out += r.text ? r.text : address ? "IP address mismatch" : "hostname mismatch";
  }
  if (left != 0) {
    char buf[512];
    const int n = mbedtls_x509_crt_verify_info(buf, sizeof buf, "", left);
    std::string more = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "certificate refused";
    while (!more.empty() && (more.back() == '\n' || more.back() == ' ')) more.pop_back();
    // The library ends each reason with a newline. The last ones are trimmed above, and those
    // between reasons become ';' to keep the text on one line.
    for (char& c : more)
      if (c == '\n') c = ';';
    if (!out.empty()) out += ", ";
    out += more;
  }
  return out;
}

int PeerCheck::verify(void* p, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  auto* self = static_cast<PeerCheck*>(p);
  if (depth != 0) {
    Result<NameConstraints> nc = nameConstraintsOf(*crt);
    if (!nc) {
      // Once reset, the list stays absent for the rest of the chain, as later authorities are not
      // added, and the leaf is refused.
      self->constraints_.reset();
    } else if (!nc->empty() && self->constraints_) {
      self->constraints_->push_back(std::move(*nc));
    }
    self->seen_ |= *flags;
    return 0;
  }
  bool permitted = self->constraints_.has_value();
  if (permitted)
    for (const NameConstraints& nc : *self->constraints_) permitted &= permitsNames(nc, *crt);
  if (!permitted) *flags |= MBEDTLS_X509_BADCERT_OTHER;
  // Starts the next chain with an empty list, even after an unreadable authority; seen_ keeps
  // accumulating.
  self->constraints_.emplace();
  if (self->addressLen_ == 0) {
    // A name is matched on the certificate's subjectAltName alone: a subject
    // name is no claim on a host name.
    if (!mbedtls_x509_crt_has_ext_type(crt, MBEDTLS_X509_EXT_SUBJECT_ALT_NAME))
      *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    self->seen_ |= *flags;
    return 0;
  }
  bool named = false;
  for (const mbedtls_x509_sequence* san = &crt->subject_alt_names; san && san->buf.p; san = san->next) {
    const bool isIp = (san->buf.tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_IP_ADDRESS;
    // The length is compared before the bytes, so a 4-byte entry is never read as 16.
    named |= isIp && san->buf.len == self->addressLen_ && std::memcmp(san->buf.p, self->address_, self->addressLen_) == 0;
  }
  if (!named) *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  self->seen_ |= *flags;
  return 0;
}

}  // namespace korvid::platform

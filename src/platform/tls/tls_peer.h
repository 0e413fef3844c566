// The certificate a local TLS server presents, read WITHOUT verifying it.
//
// This is the one place in korvid where a certificate is not verified: the
// certificate watch only wants to know which certificate a local service shows
// (self-signed, expired or not), and trusting it or not is not the question.
// So that nothing can lean on this to talk to a server, the call hands back the
// certificate's facts only, never a connection: the socket is closed before it
// returns. Every connection that carries data goes through the HTTP client,
// which verifies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvid::platform {

struct PeerCertificate {
  std::string Thumbprint;  // SHA-1 of the leaf's DER, 40 upper-case hexadecimal digits
  std::string Subject;     // the leaf's subject name in RFC 2253 form
};

// Connects to host:port (a numeric address: no name is looked up), completes a
// TLS handshake with the system's client defaults, without a server name and
// without verification, and gives the leaf certificate's facts; nothing when
// the server presented none. The whole dial, handshake included, ends after
// limit or with ctx, whichever comes first.
Result<std::optional<PeerCertificate>> tlsPeerCertificate(const std::string& host, int port,
                                                          Duration limit, const ContextPtr& ctx);

// The facts of a DER certificate, as both backends give them.
PeerCertificate peerCertificateFacts(std::string_view der, std::string_view sha1);

// The subject of a DER certificate in RFC 2253 form: RDNs last first, joined by
// ","; values of one RDN joined by "+"; the names CN, L, ST, O, OU, C, STREET,
// DC and UID, other types as dotted numbers with the value's DER in "#hex".
// Nothing when der is not a certificate this reader can walk.
std::optional<std::string> certificateSubject(std::string_view der);

// Bytes as upper-case hexadecimal digits, without separators.
std::string upperHex(std::string_view bytes);

}  // namespace korvid::platform

// The system's authorities, found by subject without holding them: the index
// keeps, for each certificate of the bundle and of the folder of hashed names,
// a hash of its subject and where its PEM block lies. A chain's issuer is
// looked up there and only the few certificates that bear that name are read
// and decoded, for the one verification that asked. The whole system bundle
// decoded would be hundreds of kilobytes held for the one or two authorities a
// control plane needs; the index is a few kilobytes.
#pragma once

#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

// Bounds on what the index reads from outside.
inline constexpr size_t kMaxAuthorityFileSize = 4 * 1024 * 1024;
inline constexpr size_t kMaxAuthorities = 4096;
inline constexpr size_t kMaxFolderEntries = 16384;

// A folder that authorities can be looked up in: it holds at least one name
// of the form "<8 hex digits>.<digits>", the names OpenSSL's rehash gives a
// folder's certificates (its other files are the same certificates again).
// Some systems' default folder holds only the bundle, and trusting that
// folder alone would trust nothing.
bool holdsHashedNames(const std::string& dir);

// A hash of a name's DER, the same for equal names.
uint32_t nameHash(std::string_view der);

// The raw DER of a DER certificate's subject; nothing when it cannot be decoded.
std::optional<std::string> rawSubject(std::string_view der);

// Appends to *out a copy of cert (its DER), as the verifier's candidate list
// takes it; false when it cannot be decoded.
bool appendCertificate(mbedtls_x509_crt** out, std::string_view der);

// Whether der is one whole DER SEQUENCE: the shape of a certificate, which a
// certificate that the library cannot read still has.
bool isDerSequence(std::string_view der);

class AuthorityIndex {
 public:
  // bundle: a PEM file, "" for none; folders: ":"-separated folders of hashed
  // names, "" for none. Fails as OpenSSL's loading would have (the tests and
  // the operators know those texts): a bundle unreadable, too large, malformed
  // or holding no certificate; a folder past the bounds. A certificate of a
  // kind the library cannot read is passed over. A missing folder adds
  // nothing; a file of a folder that cannot be read is passed over.
  static Result<AuthorityIndex> Load(const std::string& bundle, const std::string& folders);

  // The certificates whose subject is issuer (raw DER compared), appended to
  // *out; a file changed since it was indexed yields what still matches.
  void find(std::string_view issuer, mbedtls_x509_crt** out) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t hash;
    uint32_t file;    // into files_
    uint32_t offset;  // of the PEM block in the file
    uint32_t length;
  };
  // *tooMany: the error is the bound on the count of certificates.
  Error indexFile(uint32_t file, const std::string& text, bool* tooMany);

  std::vector<std::string> files_;
  std::vector<Entry> entries_;  // sorted by hash
};

// The certificates of a PEM text, each as DER; an error for a block that does
// not decode or past kMaxAuthorities (*tooMany then set). Blocks other than
// certificates are passed over.
struct PemBlock {
  size_t offset, length;
  std::string der;
};
Result<std::vector<PemBlock>> pemCertificates(const std::string& text, bool* tooMany = nullptr);

// A file's content, refused past limit bytes (*tooLarge then set).
Result<std::string> readBounded(const std::string& path, size_t limit, bool* tooLarge = nullptr);

}  // namespace korvid::platform

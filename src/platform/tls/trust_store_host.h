// The certificates that the Linux HTTP client trusts, handed to the verifier
// one issuer at a time. The extra authorities are few and kept encoded; the
// system's are only indexed (authority_index.h), and read from their files
// when a chain names them.
#pragma once

#include <mbedtls/x509_crt.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "platform/tls/authority_index_host.h"

namespace korvid::platform {

// Where the system's authorities are: a bundle file and a folder of hashed
// names, each optional.
struct SystemTrust {
  std::string file;
  std::string dir;
};

// An authority kept encoded, with its subject for the look-up.
struct ExtraAuthority {
  std::string subject;
  std::string der;
};

// The index is built again at its next use once this has passed, so that an
// agent running for months sees the authorities that the system updated.
inline constexpr Duration kTrustStoreLifetime = std::chrono::hours(24);

class TrustStore {
 public:
  // extra: certificates trusted beside the system's, never in their place.
  TrustStore(SystemTrust system, std::vector<ExtraAuthority> extra)
      : system_(std::move(system)), extra_(std::move(extra)) {}

  // Builds the system's index at the first call and again once
  // kTrustStoreLifetime has passed (the older one goes on serving when that
  // fails). The error of a system file or folder that cannot be read names
  // the file or folder.
  Error refresh();

  // The verifier's callback (mbedtls_ssl_conf_ca_cb): the trusted
  // certificates whose subject is child's issuer, in a list it frees.
  static int candidates(void* store, const mbedtls_x509_crt* child, mbedtls_x509_crt** out);

  // How many times the index was built: what the client's tests look at.
  int loads() const;

 private:
  const SystemTrust system_;
  const std::vector<ExtraAuthority> extra_;
  mutable std::mutex mu_;
  std::shared_ptr<const AuthorityIndex> index_;
  std::chrono::steady_clock::time_point loadedAt_;
  int loads_ = 0;
};

// The PEM certificates of a file, for the extra authorities.
Result<std::vector<ExtraAuthority>> loadCAFile(const std::string& path);

}  // namespace korvid::platform

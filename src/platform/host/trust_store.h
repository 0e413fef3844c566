// The certificates that the Linux HTTP client trusts, loaded once and handed
// to every TLS connection it opens. The system bundle alone is some hundred
// certificates to decode; loading it for each connection was most of what a
// report cost the machine. The store keeps the bundle encoded and decodes the
// authorities that chains ask for (bundle_lookup.h).
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace korvid::platform {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// Where the system's authorities are: a bundle file and a folder of hashed
// names, each optional (OpenSSL's defaults in the agent).
struct SystemTrust {
  std::string file;
  std::string dir;
};

// A store older than this is loaded again at its next use, so that an agent
// running for months sees the authorities that the system updated.
inline constexpr Duration kTrustStoreLifetime = std::chrono::hours(24);

class TrustStore {
 public:
  // extra: certificates trusted beside the system's, never in their place.
  TrustStore(SystemTrust system, std::vector<X509Ptr> extra)
      : system_(std::move(system)), extra_(std::move(extra)) {}

  // The store, with a reference of the caller's own, loaded at the first call
  // and again once kTrustStoreLifetime has passed (the older one goes on
  // serving when that fails). The error of a system file or folder that cannot
  // be read names the file or folder.
  Result<X509StorePtr> get();

  // How many times the store was loaded: what the client's tests look at.
  int loads() const;

 private:
  Result<X509StorePtr> load() const;

  const SystemTrust system_;
  const std::vector<X509Ptr> extra_;
  mutable std::mutex mu_;
  X509StorePtr store_;
  std::chrono::steady_clock::time_point loadedAt_;
  int loads_ = 0;
};

// The PEM certificates of a file, for the extra authorities.
Result<std::vector<X509Ptr>> loadCAFile(const std::string& path);

}  // namespace korvid::platform

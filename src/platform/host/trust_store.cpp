#include "platform/host/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/text.h"
#include "platform/host/bundle_lookup.h"

namespace korvid::platform {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

Result<X509StorePtr> TrustStore::load() const {
  X509StorePtr store(X509_STORE_new());
  if (!store) return Error::New("magasin de certificats : mémoire insuffisante");
  // The extra authorities first, so that the bundle's lookup knows their names.
  for (const X509Ptr& c : extra_) X509_STORE_add_cert(store.get(), c.get());
  ERR_clear_error();
  if (!system_.file.empty()) {
    Error e = addBundleLookup(store.get(), system_.file);
    ERR_clear_error();
    if (e) return e;
  }
  if (!system_.dir.empty() && !X509_STORE_load_path(store.get(), system_.dir.c_str())) {
    ERR_clear_error();
    return Error::New("error setting certificate path: " + system_.dir);
  }
  // Authorities tried before the chain the
  // server sent, and an intermediate in the store accepted as an anchor.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

Result<X509StorePtr> TrustStore::get() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!store_ || now - loadedAt_ >= kTrustStoreLifetime) {
    Result<X509StorePtr> fresh = load();
    if (fresh) {
      store_ = std::move(*fresh);
      loadedAt_ = now;
      ++loads_;
    } else if (!store_) {
      return fresh.error();
    }
  }
  X509_STORE_up_ref(store_.get());
  return X509StorePtr(store_.get());
}

int TrustStore::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

Result<std::vector<X509Ptr>> loadCAFile(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return Error::New("autorités de certification " + quote(path) + " illisibles");
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    certs.emplace_back(cert, X509_free);
  ERR_clear_error();  // the end of the file is reported as an error by the reader
  if (certs.empty())
    return Error::New("autorités de certification " + quote(path) + " : aucun certificat PEM");
  return certs;
}

}  // namespace korvid::platform

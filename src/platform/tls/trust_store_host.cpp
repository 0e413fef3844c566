/*
 * Finds the trusted certificates that could have issued a given one, for the verifier's callback.
 * refresh loads the system's index, and candidates searches the extra authorities, then that
 * index; until a refresh has succeeded, only the extra ones are found. The mutex guards the index
 * pointer, its load time and the counter.
 */
#include "platform/tls/trust_store_host.h"

#include "base/text.h"

namespace korvid::platform {

Error TrustStore::refresh() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (index_ && now - loadedAt_ < kTrustStoreLifetime) return {};
  Result<AuthorityIndex> fresh = AuthorityIndex::Load(system_.file, system_.dir);
  // loadedAt_ stays as it was on failure, so the next call tries again.
  if (!fresh) return index_ ? Error() : fresh.error();
  // A new object replaces the old one, which lives on while a lookup still holds it.
  index_ = std::make_shared<const AuthorityIndex>(std::move(*fresh));
  loadedAt_ = now;
  ++loads_;
  return {};
}

int TrustStore::candidates(void* p, const mbedtls_x509_crt* child, mbedtls_x509_crt** out) {
  const auto* self = static_cast<const TrustStore*>(p);
  *out = nullptr;
  const std::string_view issuer(reinterpret_cast<const char*>(child->issuer_raw.p), child->issuer_raw.len);
  // Names are compared as encoded bytes, so the same name encoded differently doesn't match.
  for (const ExtraAuthority& a : self->extra_)
    if (a.subject == issuer) appendCertificate(out, a.der);
  std::shared_ptr<const AuthorityIndex> index;
  {
    std::lock_guard lock(self->mu_);
    index = self->index_;
  }
  // Files are read outside the lock: exchanges on other threads go on.
  if (index) index->find(issuer, out);
  return 0;
}

int TrustStore::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

Result<std::vector<ExtraAuthority>> loadCAFile(const std::string& path) {
  Result<std::string> text = readBounded(path, kMaxAuthorityFileSize);
  if (!text) return Error::New("autorités de certification " + quote(path) + " illisibles");
  Result<std::vector<PemBlock>> blocks = pemCertificates(*text);
  if (!blocks) return Error::New("autorités de certification " + quote(path) + " : " + blocks.error().text());
  std::vector<ExtraAuthority> out;
  bool unread = false;
  for (PemBlock& b : *blocks) {
    std::optional<std::string> subject = rawSubject(b.der);
    // As in the system's bundle, one authority the library cannot read does
    // not take the file's others with it.
    unread |= !subject;
    // A well-formed DER sequence is skipped; anything else fails the whole file.
    if (!subject && isDerSequence(b.der)) continue;
    if (!subject) return Error::New("autorités de certification " + quote(path) + " : certificat illisible");
    out.push_back({std::move(*subject), std::move(b.der)});
  }
  if (out.empty())
    return Error::New("autorités de certification " + quote(path) + " : " +
                      (unread ? "certificat illisible" : "aucun certificat PEM"));
  return out;
}

}  // namespace korvid::platform

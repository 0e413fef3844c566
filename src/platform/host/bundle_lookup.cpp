#include "platform/host/bundle_lookup.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <vector>

namespace korvid::platform {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The certificates, encoded with their trust settings, by subject name hash.
struct Bundle {
  std::multimap<unsigned long, std::vector<unsigned char>> bySubject;
};

unsigned long subjectHash(const X509_NAME* name) {
  int ok = 0;
  const unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  return ok ? h : 0;
}

// Every certificate of the bundle named name goes into the store, as a folder
// of hashed names would put it there; false when the bundle has none.
bool addNamed(X509_STORE* store, const Bundle& bundle, const X509_NAME* name) {
  bool added = false;
  auto [from, to] = bundle.bySubject.equal_range(subjectHash(name));
  for (auto it = from; it != to; ++it) {
    const unsigned char* p = it->second.data();
    X509* cert = d2i_X509_AUX(nullptr, &p, static_cast<long>(it->second.size()));
    if (!cert) continue;
    if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) {
      X509_STORE_add_cert(store, cert);  // one already there is refused harmlessly
      added = true;
    }
    X509_free(cert);
  }
  ERR_clear_error();
  return added;
}

// ret: the store's entry for name, once the bundle's certificates are in it.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  const auto* bundle = static_cast<const Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || !bundle || !store || !name || !addNamed(store, *bundle, name)) return 0;
  X509* found = nullptr;
  X509_STORE_lock(store);
  if (X509_OBJECT* obj = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name))
    found = X509_OBJECT_get0_X509(obj);
  X509_STORE_unlock(store);
  // The caller takes its own reference to what the store holds, as from any
  // other lookup: ret lends one and gives it back.
  if (!found || !X509_OBJECT_set1_X509(ret, found)) return 0;
  X509_free(found);
  return 1;
}

void freeBundle(X509_LOOKUP* lookup) { delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup)); }

const X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("korvid bundle by subject");
    if (m) {
      X509_LOOKUP_meth_set_get_by_subject(m, &bySubject);
      X509_LOOKUP_meth_set_free(m, &freeBundle);
    }
    return m;
  }();
  return method;
}

}  // namespace

Error addBundleLookup(X509_STORE* store, const std::string& path) {
  const Error failed = Error::New("error setting certificate file: " + path);
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return failed;
  // One certificate decoded at a time: the bundle never lies decoded whole in
  // the heap, not even while it is read.
  auto bundle = std::make_unique<Bundle>();
  int count = 0;
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int len = i2d_X509_AUX(cert, &der);
    if (len > 0)
      bundle->bySubject.emplace(subjectHash(X509_get_subject_name(cert)), std::vector<unsigned char>(der, der + len));
    OPENSSL_free(der);
    X509_free(cert);
    if (len <= 0) return failed;
    ++count;
  }
  // The reader ends at the file's end with "no start line"; anything else is
  // a block it could not read.
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return failed;
  if (count == 0) return failed;
  // A store asks its lookups only for names it does not hold: the bundle's
  // certificates named like one already there are added at once, so that
  // the store trusts the same set as with the whole bundle loaded.
  std::vector<X509_NAME*> held;
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i)
    if (X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i)))
      if (X509_NAME* n = X509_NAME_dup(X509_get_subject_name(c))) held.push_back(n);
  X509_STORE_unlock(store);
  for (X509_NAME* n : held) {
    addNamed(store, *bundle, n);
    X509_NAME_free(n);
  }
  const X509_LOOKUP_METHOD* method = bundleMethod();
  X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(method)) : nullptr;
  if (!lookup) return failed;
  // From here the store owns the bundle.
  X509_LOOKUP_set_method_data(lookup, bundle.release());
  return {};
}

}  // namespace korvid::platform

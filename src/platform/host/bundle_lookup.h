// A bundle of authorities kept in its encoded form and looked up by subject,
// as OpenSSL looks up a folder of hashed names: a store decodes only the
// authorities that a chain asks for. The whole system bundle decoded is more
// than a megabyte of heap held for the one or two authorities a control plane
// needs; encoded it is a tenth of that.
#pragma once

#include <openssl/x509.h>

#include <string>

#include "base/error.h"

namespace korvid::platform {

// Adds to store a lookup over the certificates of the PEM file at path; other
// blocks (revocation lists, which the agent's stores never check) are passed
// over. Fails as loading the file into the store would: unreadable, malformed,
// or holding no certificate.
Error addBundleLookup(X509_STORE* store, const std::string& path);

}  // namespace korvid::platform

// The server's certificate when none is given: a self-signed one made with
// OpenSSL on first start and kept in the data folder, so that an agent can be
// told once which file to trust.
#pragma once

#include <string>

#include "base/error.h"

namespace korvid::cp {

struct CertFiles {
  std::string cert;  // PEM certificate, the file an agent trusts
  std::string key;   // PEM private key, readable by the owner only
  bool generated = false;  // made by this start
};

// Uses dataDir/cert.pem and dataDir/key.pem when both exist; otherwise makes an
// ECDSA P-256 key and a self-signed certificate valid for localhost, 127.0.0.1,
// ::1 and listenHost, and writes both there.
Result<CertFiles> ensureCertificate(const std::string& dataDir, const std::string& listenHost);

}  // namespace korvid::cp

// What every TLS connection of one HTTP client shares: one OpenSSL context
// for the client's life (TLS 1.2 at least, the peer always verified, buffers
// released while a connection sits idle) and the way its records reach the
// socket, never raising SIGPIPE.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/host/trust_store.h"

namespace korvid::platform {

class TlsConfig {
 public:
  static Result<std::shared_ptr<TlsConfig>> New();
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  SSL_CTX* context() const { return ctx_; }
  // A BIO over a non-blocking socket; *lastError keeps the errno of its last
  // failed call.
  BIO* socketBio(int fd, int* lastError) const;

 private:
  TlsConfig(SSL_CTX* ctx, BIO_METHOD* method) : ctx_(ctx), method_(method) {}
  SSL_CTX* ctx_;
  BIO_METHOD* method_;
};

// Where the system keeps its authorities, as OpenSSL's defaults say (the
// SSL_CERT_FILE and SSL_CERT_DIR variables first). When the folder of hashed
// names exists it alone is used: OpenSSL decodes from it only what a chain
// asks for, where the bundle would be held whole.
SystemTrust defaultSystemTrust();

// The choice itself: the variables' values when either is set, else the first
// folder that holds hashed names, else the first file that can be read.
SystemTrust chooseSystemTrust(const char* envFile, const char* envDir, const std::vector<std::string>& dirs,
                              const std::vector<std::string>& files);

// The latest OpenSSL error of this thread, its queue cleared.
std::string opensslError();

}  // namespace korvid::platform

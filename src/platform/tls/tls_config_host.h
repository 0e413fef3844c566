// What every TLS connection of the agent shares: the library's own start, a
// client's defaults and settings, and where the system keeps its authorities.
#pragma once

#include <mbedtls/ssl.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/tls/trust_store_host.h"

namespace korvid::platform {

// The library's cryptography started, once for the process (its random
// generator is shared by every thread, behind the library's own locks).
Error tlsLibraryReady();

// A client's configuration from the library's defaults, on the shared
// random generator; the library started first.
Error clientDefaults(mbedtls_ssl_config* conf);

// An Mbed TLS error code in words.
std::string tlsErrorText(int code);

// The engine's reads and writes, straight on a non-blocking socket and never
// raising SIGPIPE: a call that would block returns the engine's WANT_READ or
// WANT_WRITE, for the caller's own wait; lastError keeps the errno of the
// last call that failed, which the engine's code alone does not tell.
struct TlsSocket {
  int fd;
  int lastError = 0;

  static int send(void* self, const unsigned char* data, size_t n);
  static int recv(void* self, unsigned char* data, size_t n);
};

// The client's own settings over a configuration made for one connection
// (TLS 1.2 at least, 1.3 when the server has it, the signatures it accepts,
// the peer always verified against trust, which must outlive the
// configuration and is only read, by any number of handshakes at once).
void applyClientSettings(mbedtls_ssl_config* conf, const TrustStore& trust);

// Where the system keeps its authorities, as OpenSSL's defaults say on the
// system (the SSL_CERT_FILE and SSL_CERT_DIR variables first), so that the
// agent trusts what the machine's other programs trust. When the folder of
// hashed names exists it alone is used.
SystemTrust defaultSystemTrust();

// The choice itself: the variables' values when either is set, else the first
// folder that holds hashed names, else the first file that can be read.
SystemTrust chooseSystemTrust(const char* envFile, const char* envDir, const std::vector<std::string>& dirs,
                              const std::vector<std::string>& files);

}  // namespace korvid::platform

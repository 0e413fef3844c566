#include "platform/tls/tls_config_host.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <psa/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

// The header has no C++ linkage block of its own.
extern "C" {
#include <mbedtls/psa_util.h>
}

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace korvid::platform {
int TlsSocket::send(void* p, const unsigned char* data, size_t n) {
  auto* self = static_cast<TlsSocket*>(p);
  const ssize_t w = ::send(self->fd, data, n, MSG_NOSIGNAL);
  if (w >= 0) return static_cast<int>(w);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  self->lastError = errno;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int TlsSocket::recv(void* p, unsigned char* data, size_t n) {
  auto* self = static_cast<TlsSocket*>(p);
  const ssize_t r = ::recv(self->fd, data, n, 0);
  if (r >= 0) return static_cast<int>(r);  // 0: the end of the stream
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  self->lastError = errno;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

Error tlsLibraryReady() {
  static const psa_status_t status = psa_crypto_init();
  if (status != PSA_SUCCESS)
    return Error::New("TLS : initialisation de la cryptographie (" + std::to_string(status) + ")");
  return {};
}

std::string tlsErrorText(int code) {
  char buf[200];
  mbedtls_strerror(code, buf, sizeof buf);
  return buf;
}

Error clientDefaults(mbedtls_ssl_config* conf) {
  if (Error e = tlsLibraryReady()) return e;
  if (int rc = mbedtls_ssl_config_defaults(conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                           MBEDTLS_SSL_PRESET_DEFAULT))
    return Error::New("TLS : " + tlsErrorText(rc));
  mbedtls_ssl_conf_rng(conf, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE);
  return {};
}

namespace {

// The signatures the client accepts, in its order of preference, which a
// server follows unless told to prefer its own. PKCS#1 v1.5 comes before
// RSA-PSS: the library verifies RSA-PSS in TLS 1.3 (where PKCS#1 v1.5 is not
// allowed and the server passes over it) but refuses it in a TLS 1.2 key
// exchange while still offering it, so an RSA server speaking TLS 1.2 that
// picked the first RSA scheme offered would fail every handshake.
const uint16_t kSignatureSchemes[] = {
    MBEDTLS_TLS1_3_SIG_ECDSA_SECP256R1_SHA256, MBEDTLS_TLS1_3_SIG_ECDSA_SECP384R1_SHA384,
    MBEDTLS_TLS1_3_SIG_ECDSA_SECP521R1_SHA512, MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA256,
    MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA384,       MBEDTLS_TLS1_3_SIG_RSA_PKCS1_SHA512,
    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA256,    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA384,
    MBEDTLS_TLS1_3_SIG_RSA_PSS_RSAE_SHA512,    MBEDTLS_TLS1_3_SIG_NONE,
};

}  // namespace

void applyClientSettings(mbedtls_ssl_config* conf, const TrustStore& trust) {
  mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
  mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_sig_algs(conf, kSignatureSchemes);
  mbedtls_ssl_conf_ca_cb(conf, &TrustStore::candidates, const_cast<TrustStore*>(&trust));
}

SystemTrust chooseSystemTrust(const char* envFile, const char* envDir, const std::vector<std::string>& dirs,
                              const std::vector<std::string>& files) {
  if ((envFile && *envFile) || (envDir && *envDir)) return {envFile ? envFile : "", envDir ? envDir : ""};
  for (const std::string& dir : dirs)
    if (holdsHashedNames(dir)) return {"", dir};
  for (const std::string& file : files)
    if (!file.empty() && ::access(file.c_str(), R_OK) == 0) return {file, ""};
  return {};
}

SystemTrust defaultSystemTrust() {
  // OpenSSL's places on Debian, then where the system's package keeps them.
  return chooseSystemTrust(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"),
                           {"/usr/lib/ssl/certs", "/etc/ssl/certs"},
                           {"/usr/lib/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt"});
}

}  // namespace korvid::platform

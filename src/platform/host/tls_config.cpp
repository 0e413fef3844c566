#include "platform/host/tls_config.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace korvid::platform {
namespace {

int fdOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

// The errno of the last call, where the connection can read it: OpenSSL
// itself may change errno before the caller looks.
int* errorSlot(BIO* b) { return static_cast<int*>(BIO_get_app_data(b)); }

int bioWrite(BIO* b, const char* data, size_t n, size_t* written) {
  BIO_clear_retry_flags(b);
  const ssize_t w = ::send(fdOf(b), data, n, MSG_NOSIGNAL);
  if (w >= 0) {
    *written = static_cast<size_t>(w);
    return 1;
  }
  *errorSlot(b) = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
  return 0;
}

int bioRead(BIO* b, char* data, size_t n, size_t* got) {
  BIO_clear_retry_flags(b);
  const ssize_t r = ::recv(fdOf(b), data, n, 0);
  if (r > 0) {
    *got = static_cast<size_t>(r);
    return 1;
  }
  *errorSlot(b) = r == 0 ? 0 : errno;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return 0;
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// A folder that OpenSSL can look authorities up in: it holds at least one
// "<8 hex digits>.<n>" name. Some systems' default folder holds only the
// bundle, and trusting that folder alone would trust nothing.
bool holdsHashedNames(const std::string& dir) {
  if (dir.empty()) return false;
  struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirClose> d(::opendir(dir.c_str()));
  if (!d) return false;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name.size() < 10 || name[8] != '.') continue;
    bool hashed = true;
    for (size_t i = 0; i < name.size(); ++i)
      hashed &= i == 8 || (i < 8 ? std::isxdigit(static_cast<unsigned char>(name[i])) != 0
                                 : std::isdigit(static_cast<unsigned char>(name[i])) != 0);
    if (hashed) return true;
  }
  return false;
}

}  // namespace

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "échec sans détail";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Result<std::shared_ptr<TlsConfig>> TlsConfig::New() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return Error::New("TLS : " + opensslError());
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvid socket");
  if (!method) {
    SSL_CTX_free(ctx);
    return Error::New("TLS : " + opensslError());
  }
  BIO_meth_set_write_ex(method, bioWrite);
  BIO_meth_set_read_ex(method, bioRead);
  BIO_meth_set_ctrl(method, bioCtrl);
  auto cfg = std::shared_ptr<TlsConfig>(new TlsConfig(ctx, method));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_AUTO_RETRY);
  // A record's header and body in one read rather than two.
  SSL_CTX_set_read_ahead(ctx, 1);
  // A body that ends with the connection is framed by HTTP, which tells a cut
  // answer from a whole one; renegotiation is never needed by a client.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  return cfg;
}

TlsConfig::~TlsConfig() {
  SSL_CTX_free(ctx_);
  BIO_meth_free(method_);
}

BIO* TlsConfig::socketBio(int fd, int* lastError) const {
  BIO* b = BIO_new(method_);
  if (!b) return nullptr;
  BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_app_data(b, lastError);
  BIO_set_init(b, 1);
  return b;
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
  // OpenSSL's own places, then Debian's, where the system's package keeps them.
  return chooseSystemTrust(std::getenv(X509_get_default_cert_file_env()), std::getenv(X509_get_default_cert_dir_env()),
                           {X509_get_default_cert_dir(), "/etc/ssl/certs"},
                           {X509_get_default_cert_file(), "/etc/ssl/certs/ca-certificates.crt"});
}

}  // namespace korvid::platform

#include "platform/host/http_connection.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace korvid::platform {
namespace {

constexpr size_t kReadSize = 16 * 1024;

Error socketError(int err) {
  if (err == ECONNRESET) return Error::New("connexion réinitialisée par le serveur");
  return Error::New(std::strerror(err));
}

bool isAddress(const std::string& host) {
  in6_addr scratch{};
  return inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

}  // namespace

HttpConnection::~HttpConnection() { SSL_free(ssl_); }

Error HttpConnection::startTls(const TlsConfig& tls, X509_STORE* store, const std::string& host,
                               ExchangeWait& wait) {
  ERR_clear_error();
  ssl_ = SSL_new(tls.context());
  if (!ssl_) return Error::New("TLS : " + opensslError());
  BIO* bio = tls.socketBio(sock_.fd(), &lastError_);
  if (!bio) return Error::New("TLS : " + opensslError());
  SSL_set_bio(ssl_, bio, bio);  // the session owns it from here
  SSL_set1_verify_cert_store(ssl_, store);
  if (isAddress(host)) {
    if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()))
      return Error::New("TLS : " + opensslError());
  } else {
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!SSL_set_tlsext_host_name(ssl_, host.c_str()) || !SSL_set1_host(ssl_, host.c_str()))
      return Error::New("TLS : " + opensslError());
  }
  SSL_set_connect_state(ssl_);
  for (;;) {
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return {};
    const int why = SSL_get_error(ssl_, rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (Error e = wait.ready(sock_.fd(), why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return e;
      continue;
    }
    if (const long v = SSL_get_verify_result(ssl_); v != X509_V_OK) {
      ERR_clear_error();
      return Error::New(std::string("certificat refusé : ") + X509_verify_cert_error_string(v));
    }
    if (why == SSL_ERROR_SYSCALL || why == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      return lastError_ != 0 ? wrapf("TLS : ", socketError(lastError_))
                             : Error::New("TLS : connexion fermée par le serveur pendant la poignée de main");
    }
    return Error::New("TLS : " + opensslError());
  }
}

Result<bool> HttpConnection::readMore(ExchangeWait& wait) {
  const size_t had = in.size();
  in.resize(had + kReadSize);
  char* buf = in.data() + had;
  for (;;) {
    if (!ssl_) {
      const ssize_t r = ::recv(sock_.fd(), buf, kReadSize, 0);
      if (r >= 0) {
        in.resize(had + static_cast<size_t>(r));
        return r > 0;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        in.resize(had);
        return socketError(errno);
      }
      if (Error e = wait.ready(sock_.fd(), POLLIN)) {
        in.resize(had);
        return e;
      }
      continue;
    }
    size_t got = 0;
    lastError_ = 0;
    const int rc = SSL_read_ex(ssl_, buf, kReadSize, &got);
    if (rc == 1) {
      in.resize(had + got);
      return true;
    }
    const int why = SSL_get_error(ssl_, rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (Error e = wait.ready(sock_.fd(), why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
        in.resize(had);
        return e;
      }
      continue;
    }
    in.resize(had);
    ERR_clear_error();
    if (why == SSL_ERROR_ZERO_RETURN || (why == SSL_ERROR_SYSCALL && lastError_ == 0)) return false;
    if (why == SSL_ERROR_SYSCALL) return socketError(lastError_);
    return Error::New("TLS : " + opensslError());
  }
}

Error HttpConnection::writeAll(std::string_view data, ExchangeWait& wait) {
  while (!data.empty()) {
    size_t sent = 0;
    int why = 0;
    if (!ssl_) {
      const ssize_t w = ::send(sock_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (w >= 0) {
        sent = static_cast<size_t>(w);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        why = SSL_ERROR_WANT_WRITE;
      } else {
        return socketError(errno);
      }
    } else {
      lastError_ = 0;
      const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &sent);
      if (rc != 1) {
        why = SSL_get_error(ssl_, rc);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
          ERR_clear_error();
          if (why == SSL_ERROR_SYSCALL && lastError_ != 0) return socketError(lastError_);
          return Error::New("TLS : " + opensslError());
        }
      }
    }
    if (why != 0) {
      if (Error e = wait.ready(sock_.fd(), why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return e;
      continue;
    }
    data.remove_prefix(sent);
  }
  return {};
}

bool HttpConnection::stillIdle() const {
  if (!in.empty() || (ssl_ && SSL_has_pending(ssl_))) return false;
  pollfd p{sock_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace korvid::platform

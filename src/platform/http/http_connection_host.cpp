/*
 * Moves the bytes of one HTTP connection, straight through the socket while ssl_ is null and
 * through Mbed TLS once startTls has set it. A proxy tunnel uses both: its CONNECT goes out in the
 * clear, then startTls runs over the same socket. When a call can't go on yet, the loop waits in
 * ExchangeWait and tries again, so an exchange that runs out of time ends there. io_.lastError is
 * cleared before each TLS call, so that tlsFailure reads only that call's socket error.
 */
#include "platform/http/http_connection_host.h"

#include <arpa/inet.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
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

}  // namespace

// Runs before the members go, while io_ and peer_, which the context points to, still exist.
HttpConnection::~HttpConnection() {
  if (ssl_) mbedtls_ssl_free(ssl_.get());
}

// With *retry set and no error, the caller repeats its call; with *retry set and an error, the
// wait ended the exchange; without *retry, the error is final. The poll direction follows rc,
// since a TLS write may need to read first.
Error HttpConnection::tlsFailure(int rc, ExchangeWait& wait, bool* retry) {
  *retry = rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE;
  if (*retry) return wait.ready(sock_.fd(), rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT);
  if ((rc == MBEDTLS_ERR_NET_RECV_FAILED || rc == MBEDTLS_ERR_NET_SEND_FAILED) && io_.lastError != 0)
    return socketError(io_.lastError);
  return Error::New("TLS : " + tlsErrorText(rc));
}

Error HttpConnection::startTls(const TlsConfig& tls, const std::string& host, ExchangeWait& wait) {
  ssl_ = std::make_unique<mbedtls_ssl_context>();
  mbedtls_ssl_init(ssl_.get());
  mbedtls_ssl_context* ssl = ssl_.get();
  if (int rc = mbedtls_ssl_setup(ssl, tls.config())) return Error::New("TLS : " + tlsErrorText(rc));
  mbedtls_ssl_set_bio(ssl, &io_, &TlsSocket::send, &TlsSocket::recv, nullptr);
  peer_ = std::make_unique<PeerCheck>(host);
  mbedtls_ssl_set_verify(ssl, &PeerCheck::verify, peer_.get());
  // The server name extension carries DNS names only, so an address sends none.
  if (int rc = mbedtls_ssl_set_hostname(ssl, peer_->isAddress() ? nullptr : host.c_str()))
    return Error::New("TLS : " + tlsErrorText(rc));
  for (;;) {
    io_.lastError = 0;
    const int rc = mbedtls_ssl_handshake(ssl);
    if (rc == 0) return {};
    // Looked at before rc, so that a refused certificate gives its reason rather than a general
    // handshake error. All ones means that no result exists yet.
    if (const uint32_t v = mbedtls_ssl_get_verify_result(ssl); v != 0 && v != static_cast<uint32_t>(-1))
      return Error::New("certificat refusé : " + peer_->refusal(v));
    if (rc == MBEDTLS_ERR_SSL_CONN_EOF)
      return Error::New("TLS : connexion fermée par le serveur pendant la poignée de main");
    bool retry = false;
    Error e = tlsFailure(rc, wait, &retry);
    // tlsFailure leaves socket errors without the "TLS : " prefix and puts it on the others, so
    // only the former get it here.
    if (!retry) return (rc == MBEDTLS_ERR_NET_RECV_FAILED || rc == MBEDTLS_ERR_NET_SEND_FAILED) && io_.lastError != 0
                           ? wrapf("TLS : ", e)
                           : e;
    if (e) return e;
  }
}

// The buffer grows once and each return cuts it back to what came: with 100 bytes held and 500
// received, in goes to 16484, then to 600. A cut missed on some path would leave zero bytes that
// pass for the answer.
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
    io_.lastError = 0;
    const int rc = mbedtls_ssl_read(ssl_.get(), reinterpret_cast<unsigned char*>(buf), kReadSize);
    if (rc > 0) {
      in.resize(had + static_cast<size_t>(rc));
      return true;
    }
    // A body that ends with the connection is framed by HTTP, which tells a
    // cut answer from a whole one: an end without close_notify is an end.
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || rc == MBEDTLS_ERR_SSL_CONN_EOF) {
      in.resize(had);
      return false;
    }
    bool retry = false;
    Error e = tlsFailure(rc, wait, &retry);
    if (!retry || e) {
      in.resize(had);
      return e;
    }
  }
}

Error HttpConnection::writeAll(std::string_view data, ExchangeWait& wait) {
  while (!data.empty()) {
    if (!ssl_) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; a SIGPIPE would by default end the
      // process.
      const ssize_t w = ::send(sock_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (w >= 0) {
        data.remove_prefix(static_cast<size_t>(w));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (Error e = wait.ready(sock_.fd(), POLLOUT)) return e;
      } else {
        return socketError(errno);
      }
      continue;
    }
    io_.lastError = 0;
    // A record at a time: the call takes what fits in one.
    const int rc = mbedtls_ssl_write(ssl_.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    if (rc >= 0) {
      data.remove_prefix(static_cast<size_t>(rc));
      continue;
    }
    bool retry = false;
    Error e = tlsFailure(rc, wait, &retry);
    if (!retry || e) return e;
  }
  return {};
}

bool HttpConnection::stillIdle() const {
  // Bytes that Mbed TLS has already taken from the socket are invisible to poll, hence the
  // separate question.
  if (!in.empty() || (ssl_ && mbedtls_ssl_check_pending(ssl_.get()))) return false;
  pollfd p{sock_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace korvid::platform

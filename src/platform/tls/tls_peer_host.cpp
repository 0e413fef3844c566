// The peer certificate through Mbed TLS. The engine reads and writes the
// non-blocking socket through this file's callbacks and the waits are this
// file's, so that every wait is bounded by the limit and the context, and a
// peer that goes away never raises SIGPIPE.
#include <fcntl.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/sha1.h>
#include <mbedtls/ssl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/tls/tls_config_host.h"
#include "platform/tls/tls_peer.h"
#include "platform/tls/tls_peer_deadline.h"

namespace korvid::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it once. It can't be copied, since two owners would close the
// same number twice, perhaps after the system had given it to another file.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct AddrFree {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

Error sysError(const std::string& what, int err) {
  return Error::New(what + " : " + std::strerror(err));
}


// Waits for events on fd in short slices, so that the context is looked at
// often; an error when the limit or the context ends first.
Error waitFor(int fd, short events, const PeerDeadline& d, const std::string& what) {
  for (;;) {
    auto left = d.at - Clock::now();
    if (d.ctx->done() || left <= 0s) return d.expired(what);
    // A slice is at most 20 ms, so a cancelled context is noticed within about that time.
    auto slice = std::min<Clock::duration>(left, 20ms);
    pollfd p{fd, events, 0};
    // poll takes whole milliseconds. Rounding up turns a remainder of 0.4 ms into 1; rounding down
    // would give 0 and spin until the deadline.
    int n = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    // POLLERR and POLLHUP also count here, so a return without error doesn't mean that the socket
    // is healthy. The caller's next operation finds the failure.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return sysError(what, errno);
  }
}

Result<std::unique_ptr<Socket>> dial(const std::string& host, int port, const PeerDeadline& d) {
  const std::string what = "connexion à " + host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw); rc != 0)
    return Error::New(what + " : " + gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrFree> addrs(raw);

  // Non-blocking from the start, so that connect returns at once and the waiting is left to
  // waitFor. Close-on-exec keeps the socket out of programs the process starts.
  auto sock = std::make_unique<Socket>(
      ::socket(addrs->ai_family, addrs->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock->fd() < 0) return sysError(what, errno);
  if (::connect(sock->fd(), addrs->ai_addr, addrs->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return sysError(what, errno);
    if (Error e = waitFor(sock->fd(), POLLOUT, d, what)) return e;
    // A writable socket means that the attempt is over, not that it succeeded. SO_ERROR holds the
    // outcome, ECONNREFUSED for example.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock->fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return sysError(what, err);
  }
  return sock;
}

// Both structures are initialised on construction, so the destructor may free them whichever step
// failed. The ssl context refers to conf and therefore goes first.
struct Session {
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  Session() {
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
  }
  ~Session() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

}  // namespace

Result<std::optional<PeerCertificate>> tlsPeerCertificate(const std::string& host, int port,
                                                          Duration limit, const ContextPtr& ctx) {
  // The deadline is fixed once, before the dial: with a limit of 5 s, a connection that takes 2 s
  // leaves 3 s for the handshake.
  PeerDeadline d{deadlineAfter(limit), limit, ctx};
  auto sock = dial(host, port, d);
  if (!sock) return sock.error();
  const int fd = (*sock)->fd();

  const std::string what = "poignée de main TLS";
  Session tls;
  if (Error e = clientDefaults(&tls.conf)) return wrapf(what + " : ", e);
  // Not verified on purpose: the certificate is only read (see the header).
  mbedtls_ssl_conf_authmode(&tls.conf, MBEDTLS_SSL_VERIFY_NONE);
  if (int rc = mbedtls_ssl_setup(&tls.ssl, &tls.conf)) return Error::New(what + " : " + tlsErrorText(rc));
  TlsSocket transport{fd};
  // The engine keeps the address of transport, which must stay in place until the handshake is
  // over. The null is the callback for reads with a timeout, not needed as waitFor does the
  // waiting.
  mbedtls_ssl_set_bio(&tls.ssl, &transport, &TlsSocket::send, &TlsSocket::recv, nullptr);

  for (;;) {
    // Called again after a wait, the handshake resumes where it stopped.
    const int rc = mbedtls_ssl_handshake(&tls.ssl);
    if (rc == 0) break;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
      if (Error e = waitFor(fd, rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, d, what)) return e;
      continue;
    }
    if (rc == MBEDTLS_ERR_SSL_CONN_EOF) return Error::New(what + " : connexion fermée par le serveur");
    if ((rc == MBEDTLS_ERR_NET_RECV_FAILED || rc == MBEDTLS_ERR_NET_SEND_FAILED) && transport.lastError != 0)
      return sysError(what, transport.lastError);
    return Error::New(what + " : " + tlsErrorText(rc));
  }

  const mbedtls_x509_crt* leaf = mbedtls_ssl_get_peer_cert(&tls.ssl);
  // No certificate is a result, not an error: the caller gets a success holding an empty optional.
  if (!leaf || !leaf->raw.p) return std::optional<PeerCertificate>();
  const std::string derBytes(reinterpret_cast<const char*>(leaf->raw.p), leaf->raw.len);
  unsigned char digest[20];
  if (mbedtls_sha1(leaf->raw.p, leaf->raw.len, digest) != 0) return Error::New("SHA-1 : échec du calcul");
  return std::optional<PeerCertificate>(peerCertificateFacts(
      derBytes, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
}

}  // namespace korvid::platform

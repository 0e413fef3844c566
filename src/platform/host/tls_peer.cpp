// The peer certificate through OpenSSL. The TLS engine works on memory buffers
// and this file moves the bytes itself, so that every wait is bounded by the
// limit and the context, and a peer that goes away never raises SIGPIPE.
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/tls_peer.h"

namespace korvid::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it once, which is why copying is deleted. A negative value is
// allowed and never closed: dial wraps the result of socket() before it tests it.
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

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct AddrFree {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

Error sysError(const std::string& what, int err) {
  return Error::New(what + " : " + std::strerror(err));
}

// Takes the oldest error of this thread's queue, then empties the queue so that a later failure is
// not reported with a leftover cause.
std::string opensslText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "échec sans détail";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The end of the dial: its own limit or the run's context, whichever first.
struct Deadline {
  // A fixed instant rather than a duration, so the connection and the handshake draw on the same
  // allowance: with a limit of 5 s, a connection that took 2 s leaves 3 s.
  Clock::time_point at;
  Duration limit;
  // A reference, so the caller's context pointer must outlive this object.
  const ContextPtr& ctx;

  Error expired(const std::string& what) const {
    // The context is looked at first, so a cancellation is reported as such even when the limit
    // has passed too.
    if (ctx->done()) return wrapf(what + " : ", ctx->err());
    return Error::New(what + " : délai de " + formatDuration(limit) + " dépassé");
  }
};

// Waits for events on fd in short slices, so that the context is looked at
// often; an error when the limit or the context ends first.
Error waitFor(int fd, short events, const Deadline& d, const std::string& what) {
  for (;;) {
    auto left = d.at - Clock::now();
    if (d.ctx->done() || left <= 0s) return d.expired(what);
    auto slice = std::min<Clock::duration>(left, 20ms);
    pollfd p{fd, events, 0};
    // Rounded up: with 0.4 ms left, truncation would give poll a timeout of 0 and the loop would
    // spin until the deadline.
    int n = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    // Error and hang-up events also count as ready, though they were not asked for; the caller's
    // next socket call finds the cause.
    if (n > 0) return {};
    // An interrupted poll and an empty slice both go round again, where the context and the time
    // left are checked anew.
    if (n < 0 && errno != EINTR) return sysError(what, errno);
  }
}

Result<std::unique_ptr<Socket>> dial(const std::string& host, int port, const Deadline& d) {
  const std::string what = "connexion à " + host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Only a numeric address is accepted. A name is refused with an error instead of starting a
  // lookup, which would block outside the deadline.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw); rc != 0)
    return Error::New(what + " : " + gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrFree> addrs(raw);

  // Non-blocking from its creation, so connect returns at once and the waiting is done in waitFor.
  auto sock = std::make_unique<Socket>(
      ::socket(addrs->ai_family, addrs->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock->fd() < 0) return sysError(what, errno);
  if (::connect(sock->fd(), addrs->ai_addr, addrs->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return sysError(what, errno);
    if (Error e = waitFor(sock->fd(), POLLOUT, d, what)) return e;
    // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 when
    // connected, otherwise a cause such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock->fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return sysError(what, err);
  }
  return sock;
}

// Sends what the engine queued for the peer.
Error flushOut(int fd, BIO* out, const Deadline& d, const std::string& what) {
  char buf[16384];
  for (;;) {
    int n = BIO_read(out, buf, sizeof buf);
    // An empty memory buffer gives a result of 0 or less, so this is the normal way out.
    if (n <= 0) return {};
    for (int sent = 0; sent < n;) {
      ssize_t w = ::send(fd, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (w > 0) {
        sent += static_cast<int>(w);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (Error e = waitFor(fd, POLLOUT, d, what)) return e;
      } else {
        return sysError(what, errno);
      }
    }
  }
}

// Hands the engine what the peer sent.
Error fillIn(int fd, BIO* in, const Deadline& d, const std::string& what) {
  char buf[16384];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r > 0) {
      BIO_write(in, buf, static_cast<int>(r));
      return {};
    }
    if (r == 0) return Error::New(what + " : connexion fermée par le serveur");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return sysError(what, errno);
    if (Error e = waitFor(fd, POLLIN, d, what)) return e;
  }
}

}  // namespace

// Connects, runs the handshake by hand between the socket and two memory buffers, then copies the
// leaf certificate out before the session is released.
Result<std::optional<PeerCertificate>> tlsPeerCertificate(const std::string& host, int port,
                                                          Duration limit, const ContextPtr& ctx) {
  Deadline d{deadlineAfter(limit), limit, ctx};
  auto sock = dial(host, port, d);
  if (!sock) return sock.error();
  const int fd = (*sock)->fd();

  const std::string what = "poignée de main TLS";
  // SSL_get_error also consults this thread's error queue, so an old entry could make a plain wait
  // for data look like a failure.
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxFree> tls(SSL_CTX_new(TLS_client_method()));
  if (!tls) return Error::New(what + " : " + opensslText());
  // Not verified on purpose: the certificate is only read (see the header).
  SSL_CTX_set_verify(tls.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls.get()));
  if (!ssl) return Error::New(what + " : " + opensslText());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!in || !out) {
    // The session does not own the buffers yet, so they are freed here; BIO_free accepts the one
    // that may be null.
    BIO_free(in);
    BIO_free(out);
    return Error::New(what + " : " + opensslText());
  }
  SSL_set_bio(ssl.get(), in, out);  // the session owns both from here
  SSL_set_connect_state(ssl.get());

  for (;;) {
    int rc = SSL_do_handshake(ssl.get());
    // Sent before the result is looked at: the server answers only once it has our message, and
    // the last step, or a failing one, may also have queued bytes.
    if (Error e = flushOut(fd, out, d, what)) return e;
    if (rc == 1) break;
    int why = SSL_get_error(ssl.get(), rc);
    if (why != SSL_ERROR_WANT_READ) return Error::New(what + " : " + opensslText());
    if (Error e = fillIn(fd, in, d, what)) return e;
  }

  // A borrowed pointer, valid while the session lives and not to be freed here.
  X509* leaf = SSL_get0_peer_certificate(ssl.get());
  // A handshake without a certificate is a success with an empty value, not an error.
  if (!leaf) return std::optional<PeerCertificate>();
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free once the
  // bytes are copied.
  int len = i2d_X509(leaf, &der);
  if (len <= 0) return Error::New("certificat illisible : " + opensslText());
  std::string derBytes(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(derBytes.data(), derBytes.size(), digest, &digestLen, EVP_sha1(), nullptr) != 1)
    return Error::New("SHA-1 : " + opensslText());
  return std::optional<PeerCertificate>(peerCertificateFacts(
      derBytes, std::string_view(reinterpret_cast<const char*>(digest), digestLen)));
}

}  // namespace korvid::platform

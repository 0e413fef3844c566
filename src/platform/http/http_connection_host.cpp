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

// The reasons a verification gives, in plain words, the gravest first.
std::string refusal(uint32_t flags, bool address) {
  struct Reason {
    uint32_t flags;
    const char* text;
  } reasons[] = {
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, "no trusted authority vouches for it"},
      {MBEDTLS_X509_BADCERT_CN_MISMATCH, nullptr},  // a name or an address, below
      {MBEDTLS_X509_BADCERT_EXPIRED, "certificate has expired"},
      {MBEDTLS_X509_BADCERT_FUTURE, "certificate is not yet valid"},
      {MBEDTLS_X509_BADCERT_REVOKED, "certificate revoked"},
      {MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE | MBEDTLS_X509_BADCERT_NS_CERT_TYPE,
       "certificate not meant for a TLS server"},
      {MBEDTLS_X509_BADCERT_BAD_MD | MBEDTLS_X509_BADCERT_BAD_PK | MBEDTLS_X509_BADCERT_BAD_KEY,
       "signature or key too weak"},
      {MBEDTLS_X509_BADCERT_OTHER, "name not permitted by the issuer's name constraints"},
  };
  std::string out;
  uint32_t left = flags;
  for (const Reason& r : reasons) {
    if (!(flags & r.flags)) continue;
    left &= ~r.flags;
    if (!out.empty()) out += ", ";
    out += r.text ? r.text : address ? "IP address mismatch" : "hostname mismatch";
  }
  if (left != 0) {
    char buf[512];
    const int n = mbedtls_x509_crt_verify_info(buf, sizeof buf, "", left);
    std::string more = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "certificate refused";
    while (!more.empty() && (more.back() == '\n' || more.back() == ' ')) more.pop_back();
    for (char& c : more)
      if (c == '\n') c = ';';
    if (!out.empty()) out += ", ";
    out += more;
  }
  return out;
}

}  // namespace

HttpConnection::~HttpConnection() {
  if (ssl_) mbedtls_ssl_free(ssl_.get());
}

int HttpConnection::checkPeer(void* p, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  auto* self = static_cast<HttpConnection*>(p);
  if (depth != 0) {
    Result<NameConstraints> nc = nameConstraintsOf(*crt);
    if (!nc) {
      self->constraints_.reset();
    } else if (!nc->empty() && self->constraints_) {
      self->constraints_->push_back(std::move(*nc));
    }
    return 0;
  }
  bool permitted = self->constraints_.has_value();
  if (permitted)
    for (const NameConstraints& nc : *self->constraints_) permitted &= permitsNames(nc, *crt);
  if (!permitted) *flags |= MBEDTLS_X509_BADCERT_OTHER;
  self->constraints_.emplace();
  if (self->addressLen_ == 0) {
    // A name is matched on the certificate's subjectAltName alone: a subject
    // name is no claim on a host name.
    if (!mbedtls_x509_crt_has_ext_type(crt, MBEDTLS_X509_EXT_SUBJECT_ALT_NAME))
      *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    return 0;
  }
  for (const mbedtls_x509_sequence* san = &crt->subject_alt_names; san && san->buf.p; san = san->next) {
    const bool isIp = (san->buf.tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_IP_ADDRESS;
    if (isIp && san->buf.len == self->addressLen_ && std::memcmp(san->buf.p, self->address_, self->addressLen_) == 0)
      return 0;
  }
  *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  return 0;
}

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
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    std::memcpy(address_, &v4, addressLen_ = 4);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    std::memcpy(address_, &v6, addressLen_ = 16);
  }
  // An address is checked against the certificate's addresses and never
  // sent as a server name; a name is both.
  mbedtls_ssl_set_verify(ssl, &HttpConnection::checkPeer, this);
  if (addressLen_ != 0) {
    if (int rc = mbedtls_ssl_set_hostname(ssl, nullptr)) return Error::New("TLS : " + tlsErrorText(rc));
  } else if (int rc = mbedtls_ssl_set_hostname(ssl, host.c_str())) {
    return Error::New("TLS : " + tlsErrorText(rc));
  }
  for (;;) {
    io_.lastError = 0;
    const int rc = mbedtls_ssl_handshake(ssl);
    if (rc == 0) return {};
    if (const uint32_t v = mbedtls_ssl_get_verify_result(ssl); v != 0 && v != static_cast<uint32_t>(-1))
      return Error::New("certificat refusé : " + refusal(v, addressLen_ != 0));
    if (rc == MBEDTLS_ERR_SSL_CONN_EOF)
      return Error::New("TLS : connexion fermée par le serveur pendant la poignée de main");
    bool retry = false;
    Error e = tlsFailure(rc, wait, &retry);
    if (!retry) return (rc == MBEDTLS_ERR_NET_RECV_FAILED || rc == MBEDTLS_ERR_NET_SEND_FAILED) && io_.lastError != 0
                           ? wrapf("TLS : ", e)
                           : e;
    if (e) return e;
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
  if (!in.empty() || (ssl_ && mbedtls_ssl_check_pending(ssl_.get()))) return false;
  pollfd p{sock_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace korvid::platform

// One connection of the HTTP client: a socket, TLS over it or not, and the
// bytes read past the answer being read. Every read and write waits within
// the exchange's waits.
#pragma once

#include <mbedtls/ssl.h>
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/net/exchange_wait_host.h"
#include "platform/net/tcp_dial_host.h"
#include "platform/tls/peer_check_host.h"
#include "platform/tls/tls_config_host.h"

namespace korvid::platform {

class HttpConnection {
 public:
  // route: where the connection leads (scheme, host, port, proxy), so that a
  // kept connection serves only requests that would have opened the same one.
  HttpConnection(Socket sock, std::string route)
      : sock_(std::move(sock)), route_(std::move(route)), io_{sock_.fd()} {}
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  const std::string& route() const { return route_; }

  // TLS to host, on this connection or on the tunnel it holds: the peer's
  // certificate verified against tls's trust and for host (a name or an
  // address).
  Error startTls(const TlsConfig& tls, const std::string& host, ExchangeWait& wait);

  // Some bytes, appended to in; false at the end of the stream.
  Result<bool> readMore(ExchangeWait& wait);
  Error writeAll(std::string_view data, ExchangeWait& wait);

  // The bytes read and not yet used.
  std::string in;

  // For a connection kept between exchanges: nothing came while it sat idle
  // (neither bytes nor the end of the stream), so it can carry a request.
  bool stillIdle() const;

 private:
  // What a TLS call's code asks: a wait (the error when it ends the
  // exchange), or the error that ends the connection.
  Error tlsFailure(int rc, ExchangeWait& wait, bool* retry);

  Socket sock_;
  std::string route_;
  TlsSocket io_;
  std::unique_ptr<mbedtls_ssl_context> ssl_;
  std::unique_ptr<PeerCheck> peer_;  // the handshake's checks, from startTls
};

}  // namespace korvid::platform

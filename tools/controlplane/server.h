// The HTTP(S) server of korvid-cp. Every client is outside input: the request
// head has a size cap, the body a byte cap that holds for chunked bodies too,
// the whole request a deadline from the moment it is accepted, and each client
// a thread of its own, so that slow clients delay nobody but themselves. A
// route's gate sees the head before any byte of the body is read, so that a
// client without credentials cannot make the server take in its body.
// A connection whose request was read to its end stays open for the next one,
// for a bounded idle time and a bounded number of requests; any request that
// was refused before its end closes it.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::cp {

struct ServerLimits {
  size_t maxHead = 16 * 1024;  // request line and headers together
  size_t maxHeaders = 100;
  size_t maxBody = 1 << 20;  // decoded bytes, chunked or not
  // From accept to the last byte of the request (TLS handshake included), or
  // on a connection kept open from the request's first byte; the answer has as
  // long again to leave.
  std::chrono::milliseconds requestDeadline{10000};
  size_t maxClients = 256;  // served at once; more are turned away at once
  // How long an open connection waits for the first byte of its next request;
  // zero answers every request with the connection's end.
  std::chrono::milliseconds idleTimeout{60000};
  size_t maxRequestsPerConnection = 100;
};

// Handlers and the hooks around them use cpp-httplib's request and response
// records; only the transport is this server's own.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
// Sees a request whose head is read and whose body is not; returning false
// answers with res as it stands, without reading the body.
using Gate = std::function<bool(const httplib::Request&, httplib::Response&)>;
using ErrorHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ExchangeLogger = std::function<void(const httplib::Request&, const httplib::Response&)>;

class Server {
 public:
  // tls: the certificate and key files to serve HTTPS with; empty for plain HTTP.
  static Result<std::unique_ptr<Server>> New(const std::string& certFile, const std::string& keyFile,
                                             ServerLimits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void route(const std::string& method, const std::string& path, Handler handler, Gate gate = {});
  // Called for answers of status 400 and above, before they are written.
  void setErrorHandler(ErrorHandler h) { errorHandler_ = std::move(h); }
  // Called once per answered request, after the answer was written.
  void setLogger(ExchangeLogger l) { logger_ = std::move(l); }

  // Binds host:port (port 0: the system picks); the port bound, or an error.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); false when accepting failed for another reason.
  bool listen();
  // Ends listen() and every connection still open; safe from any thread, and
  // before listen() has started.
  void stop();

 private:
  struct Route {
    std::string method, path;
    Handler handler;
    Gate gate;
  };
  class Connection;

  Server(SSL_CTX* tls, ServerLimits limits);
  void serve(int fd);
  // One request on an open connection; true when the connection may carry
  // another (the request was read to its end and nobody asked to close).
  bool serveOne(Connection& conn, const std::string& remoteAddr, int remotePort, bool mayKeep);

  SSL_CTX* tls_ = nullptr;
  ServerLimits limits_;
  std::vector<Route> routes_;
  ErrorHandler errorHandler_;
  ExchangeLogger logger_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};  // readable once stop() was called
  std::atomic<bool> stopped_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t clients_ = 0;  // connections being served, under mu_
};

}  // namespace korvid::cp

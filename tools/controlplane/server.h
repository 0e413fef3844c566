// The HTTP(S) server of korvid-cp, event-driven on Asio with Beast's HTTP
// parser: a connection costs a socket and a little memory, not a thread, so
// that clients who send nothing delay nobody. Every client is outside input:
// the TLS handshake and the request head have a short deadline from accept,
// the head a size and a field cap, the body a byte cap that holds for chunked
// bodies too, the whole request a deadline, each address a number of
// connections. A route's gate sees the head before any byte of the body is
// read, so that a client without credentials cannot make the server take in
// its body. A connection whose request was read to its end stays open for the
// next one, for a bounded idle time and a bounded number of requests; any
// request that was refused before its end closes it. When every connection
// slot is taken, a newcomer is served in place of a connection that is doing
// nothing: kept connections waiting first, then ones that sent nothing yet.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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
  // From accept to the end of the first request's head, TLS handshake included.
  std::chrono::milliseconds headDeadline{5000};
  // Connections open at once (fewer when the process may not open as many
  // files), and from one address.
  size_t maxClients = 16384;
  size_t maxClientsPerAddress = 128;
  // How long an open connection waits for the first byte of its next request;
  // zero answers every request with the connection's end.
  std::chrono::milliseconds idleTimeout{60000};
  size_t maxRequestsPerConnection = 100;
  // Load balancers whose connections begin with a PROXY header (version 2)
  // naming the client; a connection from one without it is closed.
  std::vector<std::string> balancers;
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
  struct Engine;  // the event loop, the TLS context and the connection slots
  class Session;

  explicit Server(std::unique_ptr<Engine> engine);
  const Route* find(const std::string& method, const std::string& path) const;

  std::unique_ptr<Engine> engine_;
  std::vector<Route> routes_;
  ErrorHandler errorHandler_;
  ExchangeLogger logger_;
};

// Raises the limit of open files to the most the system allows this process:
// every connection is one.
void raiseOpenFileLimit();

}  // namespace korvid::cp

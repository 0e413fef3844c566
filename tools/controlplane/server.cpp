#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include "base/text.h"

namespace korvid::cp {

namespace {

using Clock = std::chrono::steady_clock;

std::string reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string opensslError() {
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf[0] ? buf : "unknown OpenSSL error";
}

// Whether a message's Connection header holds the token "close".
template <class Message>
bool asksToClose(const Message& m) {
  for (const std::string& token : split(m.get_header_value("Connection"), ','))
    if (equalFoldAscii(trimSpace(token), "close")) return true;
  return false;
}

// A request that cannot be served, with the status that says why.
struct Refusal {
  int status;
};

}  // namespace

// One client: a socket (wrapped in TLS or not) read and written without ever
// blocking past the deadline or past stop().
class Server::Connection {
 public:
  Connection(int fd, SSL_CTX* tls, int stopFd, Clock::time_point deadline)
      : fd_(fd), stopFd_(stopFd), deadline_(deadline) {
    if (tls) {
      ssl_ = SSL_new(tls);
      if (ssl_) SSL_set_fd(ssl_, fd_);
    }
  }
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }

  void setDeadline(Clock::time_point d) { deadline_ = d; }

  bool handshake() {
    if (!ssl_) return true;
    for (;;) {
      ERR_clear_error();
      int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      if (!waitAfter(SSL_get_error(ssl_, rc))) return false;
    }
  }

  // Reads what is there (at least one byte); false at the end of the stream,
  // on failure, at the deadline or at stop().
  bool fill() {
    char buf[16384];
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
          in_.append(buf, static_cast<size_t>(n));
          return true;
        }
        if (!waitAfter(SSL_get_error(ssl_, n))) return false;
      } else {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
          in_.append(buf, static_cast<size_t>(n));
          return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait(POLLIN)) return false;
      }
    }
  }

  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        ERR_clear_error();
        int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (n > 0) {
          data.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (!waitAfter(SSL_get_error(ssl_, n))) return false;
      } else {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
          data.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait(POLLOUT)) return false;
      }
    }
    return true;
  }

  void closeWrite() {
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

  bool timedOut() const { return Clock::now() >= deadline_; }
  std::string& buffer() { return in_; }

 private:
  bool waitAfter(int sslError) {
    if (sslError == SSL_ERROR_WANT_READ) return wait(POLLIN);
    if (sslError == SSL_ERROR_WANT_WRITE) return wait(POLLOUT);
    return false;
  }

  bool wait(short events) {
    for (;;) {
      // Rounded up, so that "no time left" here means the deadline has passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  int fd_;
  int stopFd_;
  SSL* ssl_ = nullptr;
  Clock::time_point deadline_;
  std::string in_;  // read and not yet taken
};

Result<std::unique_ptr<Server>> Server::New(const std::string& certFile, const std::string& keyFile,
                                            ServerLimits limits) {
  SSL_CTX* ctx = nullptr;
  if (!certFile.empty()) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return Error::New("TLS: " + opensslError());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      std::string why = opensslError();
      SSL_CTX_free(ctx);
      return Error::New("cannot use certificate " + certFile + " with key " + keyFile + ": " + why);
    }
  }
  std::unique_ptr<Server> s(new Server(ctx, limits));
  if (::pipe2(s->stopPipe_, O_CLOEXEC) != 0) return Error::New(std::string("pipe: ") + std::strerror(errno));
  return s;
}

Server::Server(SSL_CTX* tls, ServerLimits limits) : tls_(tls), limits_(limits) {}

Server::~Server() {
  stop();
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return clients_ == 0; });
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : stopPipe_)
    if (fd >= 0) ::close(fd);
  if (tls_) SSL_CTX_free(tls_);
}

void Server::route(const std::string& method, const std::string& path, Handler handler, Gate gate) {
  routes_.push_back({method, path, std::move(handler), std::move(gate)});
}

Result<int> Server::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Error::New("listen " + host + ": " + gai_strerror(rc));
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      int p = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      ::freeaddrinfo(found);
      listenFd_ = fd;
      return p;
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return Error::New("listen " + host + ":" + service + ": " + why);
}

bool Server::listen() {
  if (listenFd_ < 0) return false;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (fds[1].revents) return true;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return false;
    }
    {
      std::lock_guard lock(mu_);
      if (clients_ >= limits_.maxClients) {
        ::close(fd);  // turned away: nobody waits in a queue behind slow clients
        continue;
      }
      ++clients_;
    }
    std::thread([this, fd] {
      serve(fd);
      std::lock_guard lock(mu_);
      --clients_;
      cv_.notify_all();
    }).detach();
  }
}

void Server::stop() {
  if (stopped_.exchange(true)) return;
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
}

void Server::serve(int fd) {
  Connection conn(fd, tls_, stopPipe_[0], Clock::now() + limits_.requestDeadline);
  std::string remoteAddr;
  int remotePort = 0;
  {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      char host[NI_MAXHOST] = {0}, port[NI_MAXSERV] = {0};
      if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, port, sizeof port,
                        NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        remoteAddr = host;
        remotePort = std::atoi(port);
      }
    }
  }
  if (!conn.handshake()) return;

  const bool keepAlive = limits_.idleTimeout.count() > 0 && limits_.maxRequestsPerConnection > 1;
  for (size_t served = 1;; ++served) {
    if (!serveOne(conn, remoteAddr, remotePort, keepAlive && served < limits_.maxRequestsPerConnection)) return;
    // Idle until the next request's first byte; from there the request has
    // its whole deadline again, and no more.
    if (conn.buffer().empty()) {
      conn.setDeadline(Clock::now() + limits_.idleTimeout);
      if (!conn.fill()) return;
    }
    conn.setDeadline(Clock::now() + limits_.requestDeadline);
  }
}

bool Server::serveOne(Connection& conn, const std::string& remoteAddr, int remotePort, bool mayKeep) {
  httplib::Request req;
  httplib::Response res;
  res.version = "HTTP/1.1";
  req.remote_addr = remoteAddr;
  req.remote_port = remotePort;
  // Only a request read to its end leaves the stream where the next one begins.
  bool readToEnd = false;

  const Route* route = nullptr;
  try {
    // The head: everything up to the first empty line, within maxHead.
    std::string& in = conn.buffer();
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > limits_.maxHead) throw Refusal{431};
      if (!conn.fill()) {
        if (conn.timedOut()) throw Refusal{408};
        return false;  // the client went away
      }
    }
    if (end + 4 > limits_.maxHead) throw Refusal{431};
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);

    std::vector<std::string> lines;
    for (size_t at = 0;;) {
      const size_t crlf = head.find("\r\n", at);
      lines.push_back(head.substr(at, crlf == std::string::npos ? std::string::npos : crlf - at));
      if (crlf == std::string::npos) break;
      at = crlf + 2;
    }
    // A bare CR or LF inside a line is how a request gets smuggled past a proxy.
    for (const std::string& l : lines)
      if (l.find_first_of("\r\n") != std::string::npos) throw Refusal{400};
    if (lines.empty() || lines.size() - 1 > limits_.maxHeaders) throw Refusal{lines.empty() ? 400 : 431};
    std::vector<std::string> parts = split(lines[0], ' ');
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[1][0] != '/' ||
        (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
      throw Refusal{400};
    req.method = parts[0];
    req.target = parts[1];
    req.version = parts[2];
    const size_t q = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      const size_t colon = l.find(':');
      // A folded line or a name with blanks is how requests get smuggled.
      if (colon == std::string::npos || colon == 0 || l.find_first_of(" \t") < colon) throw Refusal{400};
      req.headers.emplace(l.substr(0, colon), std::string(trimSpace(std::string_view(l).substr(colon + 1))));
    }

    for (const Route& r : routes_)
      if (r.path == req.path && r.method == req.method) route = &r;
    if (!route) throw Refusal{404};
    if (route->gate && !route->gate(req, res)) throw Refusal{0};

    // The body, counted as it comes whatever its framing.
    const bool chunked = req.has_header("Transfer-Encoding");
    if (chunked) {
      if (req.has_header("Content-Length") || req.get_header_value_count("Transfer-Encoding") != 1 ||
          !equalFoldAscii(trimSpace(req.get_header_value("Transfer-Encoding")), "chunked"))
        throw Refusal{req.has_header("Content-Length") ? 400 : 501};
    }
    std::optional<size_t> length;
    if (req.has_header("Content-Length")) {
      const std::string v = req.get_header_value("Content-Length");
      if (req.get_header_value_count("Content-Length") != 1 || v.empty() || v.size() > 19 ||
          v.find_first_not_of("0123456789") != std::string::npos)
        throw Refusal{400};
      const unsigned long long n = std::stoull(v);
      if (n > limits_.maxBody) throw Refusal{413};
      length = static_cast<size_t>(n);
    }
    if (equalFoldAscii(req.get_header_value("Expect"), "100-continue") && (chunked || length.value_or(0) > 0))
      if (!conn.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;

    auto need = [&](size_t n) {
      while (in.size() < n)
        if (!conn.fill()) throw Refusal{conn.timedOut() ? 408 : 400};
    };
    auto line = [&]() {
      size_t at;
      while ((at = in.find("\r\n")) == std::string::npos) {
        if (in.size() > 1024) throw Refusal{400};
        if (!conn.fill()) throw Refusal{conn.timedOut() ? 408 : 400};
      }
      std::string l = in.substr(0, at);
      in.erase(0, at + 2);
      return l;
    };
    if (length) {
      need(*length);
      req.body = in.substr(0, *length);
      in.erase(0, *length);
    } else if (chunked) {
      for (;;) {
        std::string sizeLine = line();
        sizeLine = sizeLine.substr(0, sizeLine.find(';'));
        std::string_view digits = trimSpace(sizeLine);
        if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != digits.npos)
          throw Refusal{400};
        const size_t size = std::stoul(std::string(digits), nullptr, 16);
        if (size == 0) break;
        if (req.body.size() + size > limits_.maxBody) throw Refusal{413};
        need(size + 2);
        if (in.compare(size, 2, "\r\n") != 0) throw Refusal{400};
        req.body.append(in, 0, size);
        in.erase(0, size + 2);
      }
      // Trailers, up to the empty line, within the head's cap.
      size_t trailers = 0;
      for (std::string l = line(); !l.empty(); l = line())
        if ((trailers += l.size()) > limits_.maxHead) throw Refusal{431};
    }
    readToEnd = true;

    try {
      route->handler(req, res);
    } catch (...) {
      res = httplib::Response();
      res.status = 500;
    }
  } catch (const Refusal& r) {
    if (r.status) res.status = r.status;
  }
  if (res.status == -1) res.status = 200;

  // The answer, whatever the request was. The connection goes on only after a
  // request read to its end, from an HTTP/1.1 client that did not ask to close.
  if (res.status >= 400 && errorHandler_) errorHandler_(req, res);
  const bool keep = mayKeep && readToEnd && req.version == "HTTP/1.1" && !asksToClose(req) &&
                    !asksToClose(res) && !stopped_;
  conn.setDeadline(Clock::now() + limits_.requestDeadline);
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers)
    if (!equalFoldAscii(k, "Content-Length") && !equalFoldAscii(k, "Connection")) out += k + ": " + v + "\r\n";
  if (res.status != 204 && res.status != 304) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += keep ? "\r\n" : "Connection: close\r\n\r\n";
  if (req.method != "HEAD" && res.status != 204 && res.status != 304) out += res.body;
  const bool sent = conn.writeAll(out);
  if (logger_) logger_(req, res);
  if (sent && keep) return true;
  if (sent) {
    conn.closeWrite();
    // What the client still sends (a body that was refused unread) is taken
    // for a moment and dropped: closing on unread bytes resets the connection,
    // and the client could lose the answer with it.
    conn.setDeadline(Clock::now() + std::chrono::seconds(1));
    for (size_t drained = 0; drained < (8u << 20) && conn.fill();) {
      drained += conn.buffer().size();
      conn.buffer().clear();
    }
  }
  return false;
}

}  // namespace korvid::cp

#include "server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "base/text.h"
#include "connection_slots.h"
#include "proxy_header.h"
#include "query_text.h"

namespace korvid::cp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using SlotState = ConnectionSlots::State;

namespace {

// Handlers and gates may wait on storage; they run here, off the event loop.
// Enough of them that the reports arriving while one commit flushes to disk
// are waiting together for the next.
constexpr size_t kWorkThreads = 16;
// Descriptors kept for the database, the log and the listening socket.
constexpr rlim_t kReservedFiles = 64;
// What a connection refused before its request's end may still send while
// its answer leaves, taken and dropped, so that closing does not reset it.
constexpr size_t kMaxDrain = 8u << 20;
constexpr std::chrono::seconds kDrainTime{1};

std::string reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 303: return "See Other";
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

// Errors that say the client went away rather than that it sent something wrong.
bool clientLeft(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

struct Server::Engine {
  Engine(ServerLimits l, std::optional<asio::ssl::context> t)
      : limits(l), tls(std::move(t)), slots(l.maxClients, l.maxClientsPerAddress) {}

  ServerLimits limits;
  std::optional<asio::ssl::context> tls;
  std::mutex mu;
  ConnectionSlots slots;                                        // under mu
  std::unordered_map<uint64_t, std::weak_ptr<Session>> open;    // by slot, under mu
  std::atomic<bool> stopped = false, failed = false;
  // Started by listen(), so that its threads take the signal mask of the
  // thread that serves.
  std::optional<asio::thread_pool> work;
  // Last: its queues hold the sessions, whose ends give their slots back.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
};

// One client, from accept to close. Everything it does runs on its strand;
// gates and handlers run on the work pool and come back to it.
class Server::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket, uint64_t slot, std::string remoteAddr, int remotePort, bool viaBalancer)
      : server_(server),
        e_(*server.engine_),
        socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        timer_(strand_),
        slot_(slot),
        remoteAddr_(std::move(remoteAddr)),
        remotePort_(remotePort),
        viaBalancer_(viaBalancer) {}

  ~Session() {
    std::lock_guard lock(e_.mu);
    e_.slots.release(slot_);
    e_.open.erase(slot_);
  }

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->awaitFirstByte(); });
  }

  // Its slot went to a newcomer.
  void evict() {
    asio::post(strand_, [self = shared_from_this()] { self->end(); });
  }

 private:
  tcp::socket& socket() { return tls_ ? tls_->next_layer() : socket_; }

  // Calls f with the stream the requests travel on: TLS or the bare socket.
  template <class F>
  void onStream(F&& f) {
    if (tls_) f(*tls_);
    else f(socket_);
  }

  void setState(SlotState s) {
    std::lock_guard lock(e_.mu);
    e_.slots.set(slot_, s, Clock::now());
  }

  // From now on, whatever the connection waits for ends at `at`.
  void expireAt(Clock::time_point at) {
    deadline_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen = ++timerGen_](const beast::error_code& ec) {
      if (ec || gen != self->timerGen_) return;
      beast::error_code ignored;
      self->socket().cancel(ignored);
    });
  }
  bool expired() const { return Clock::now() >= deadline_; }

  void end() {
    if (closed_) return;
    closed_ = true;
    ++timerGen_;
    timer_.cancel();
    beast::error_code ignored;
    socket().close(ignored);
  }

  // A connection that has sent nothing holds a socket and no TLS state.
  void awaitFirstByte() {
    const Clock::time_point accepted = Clock::now();
    requestDeadline_ = accepted + e_.limits.requestDeadline;
    expireAt(std::min(accepted + e_.limits.headDeadline, requestDeadline_));
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const beast::error_code& ec) {
      if (ec || self->closed_ || self->expired()) return self->end();
      self->setState(SlotState::Working);
      if (self->viaBalancer_) return self->readProxyHeader();
      self->startTls();
    });
  }

  // A balancer's connection names its client first, in exactly as many bytes
  // as its header says: what follows is the client's own.
  void readProxyHeader() {
    asio::async_read(socket_, asio::buffer(proxyFixed_), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec || self->closed_) return self->end();
      auto rest = proxyHeaderRest(self->proxyFixed_);
      if (!rest) return self->refuseBalancer(rest.error());
      self->proxyRest_.resize(*rest);
      asio::async_read(self->socket_, asio::buffer(self->proxyRest_), [self](const beast::error_code& ec, size_t) {
        if (ec || self->closed_) return self->end();
        auto client = proxyClientAddress(self->proxyFixed_, self->proxyRest_.data(), self->proxyRest_.size());
        if (!client) return self->refuseBalancer(client.error());
        if (*client) {
          bool admitted;
          {
            std::lock_guard lock(self->e_.mu);
            admitted = self->e_.slots.reassign(self->slot_, **client);
          }
          if (!admitted) return self->end();  // that client holds its share already
          self->remoteAddr_ = **client;
        }
        self->proxyRest_ = {};
        self->startTls();
      });
    });
  }

  void refuseBalancer(const Error& why) {
    // Only a balancer named on the command line gets here: a setting to mend, said once per connection.
    defaultLogger().warn("balancer connection refused", {{"from", remoteAddr_}, {"err", why}});
    end();
  }

  void startTls() {
    if (!e_.tls) return readHead();
    tls_.emplace(std::move(socket_), *e_.tls);
    tls_->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const beast::error_code& ec) {
      if (ec || self->closed_) return self->end();
      self->readHead();
    });
  }

  void readHead() {
    req_ = httplib::Request();
    res_ = httplib::Response();
    res_.version = "HTTP/1.1";
    req_.remote_addr = remoteAddr_;
    req_.remote_port = remotePort_;
    route_ = nullptr;
    readToEnd_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(e_.limits.maxHead, UINT32_MAX)));
    // The body's cap is applied once the gate let the request in: a length
    // over it must not be answered before the credentials are.
    // (Beast 1.74 compares a length with an empty limit as over it: no limit
    // is the largest one.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (expired()) return refuse(408);
    onStream([&](auto& stream) {
      http::async_read_header(stream, buffer_, *parser_,
                              [self = shared_from_this()](const beast::error_code& ec, size_t) { self->onHead(ec); });
    });
  }

  void onHead(const beast::error_code& ec) {
    if (closed_) return end();
    if (ec) return readFailed(ec, http::error::header_limit, 431);
    const auto& head = parser_->get();
    if (head.version() != 11 && head.version() != 10) return refuse(400);
    req_.version = head.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
    if (req_.target.empty() || req_.target[0] != '/') return refuse(400);
    size_t fields = 0;
    for (const auto& f : head) {
      if (++fields > e_.limits.maxHeaders) return refuse(431);
      req_.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    }
    const size_t q = req_.target.find('?');
    req_.path = percentDecode(std::string_view(req_.target).substr(0, q), false);
    if (q != std::string::npos && !parseQuery(std::string_view(req_.target).substr(q + 1), req_.params))
      return refuse(400);
    route_ = server_.find(req_.method, req_.path);
    if (!route_) return refuse(404);
    if (!route_->gate) return readBody();
    asio::post(*e_.work, [self = shared_from_this()] {
      bool pass = false;
      try {
        pass = self->route_->gate(self->req_, self->res_);
      } catch (...) {
        self->res_ = httplib::Response();
        self->res_.status = 500;
      }
      asio::post(self->strand_, [self, pass] { pass ? self->readBody() : self->refuse(0); });
    });
  }

  // The body, counted as it comes whatever its framing.
  void readBody() {
    if (closed_) return end();
    const bool chunked = req_.has_header("Transfer-Encoding");
    if (chunked) {
      if (req_.has_header("Content-Length")) return refuse(400);
      if (req_.get_header_value_count("Transfer-Encoding") != 1 ||
          !equalFoldAscii(trimSpace(req_.get_header_value("Transfer-Encoding")), "chunked"))
        return refuse(501);
    }
    size_t length = 0;
    if (req_.has_header("Content-Length")) {
      const std::string v = req_.get_header_value("Content-Length");
      if (req_.get_header_value_count("Content-Length") != 1 || v.empty() || v.size() > 19 ||
          v.find_first_not_of("0123456789") != std::string::npos)
        return refuse(400);
      const unsigned long long n = std::stoull(v);
      if (n > e_.limits.maxBody) return refuse(413);
      length = static_cast<size_t>(n);
    }
    parser_->body_limit(e_.limits.maxBody);
    expireAt(requestDeadline_);
    if (expired()) return refuse(408);
    auto read = [self = shared_from_this()] {
      if (self->parser_->is_done()) return self->onBody({});
      self->onStream([&](auto& stream) {
        http::async_read(stream, self->buffer_, *self->parser_,
                         [self](const beast::error_code& ec, size_t) { self->onBody(ec); });
      });
    };
    if (!equalFoldAscii(req_.get_header_value("Expect"), "100-continue") || (!chunked && length == 0)) return read();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    onStream([&](auto& stream) {
      asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this(), read](const beast::error_code& ec, size_t) {
                          if (ec || self->closed_) return self->end();
                          read();
                        });
    });
  }

  void onBody(const beast::error_code& ec) {
    if (closed_) return end();
    if (ec) return readFailed(ec, http::error::body_limit, 413);
    req_.body = std::move(parser_->get().body());
    readToEnd_ = true;
    asio::post(*e_.work, [self = shared_from_this()] {
      try {
        self->route_->handler(self->req_, self->res_);
      } catch (...) {
        self->res_ = httplib::Response();
        self->res_.status = 500;
      }
      asio::post(self->strand_, [self] { self->answer(); });
    });
  }

  // A read that did not end well: the deadline passed, a cap was reached (cap,
  // answered with capStatus), the client went away, or it sent what is not HTTP.
  void readFailed(const beast::error_code& ec, http::error cap, int capStatus) {
    if (expired()) return refuse(408);
    if (ec == cap) return refuse(capStatus);
    if (clientLeft(ec)) return end();
    refuse(400);
  }

  // A request that cannot be served, answered with status (0: res as it stands).
  void refuse(int status) {
    if (status) res_.status = status;
    answer();
  }

  // The answer, whatever the request was. The connection goes on only after a
  // request read to its end, from an HTTP/1.1 client that did not ask to close
  // and that was not refused its credentials.
  void answer() {
    if (closed_) return end();
    if (res_.status == -1) res_.status = 200;
    if (res_.status < 100 || res_.status > 599) res_.status = 500;
    if (res_.status >= 400 && server_.errorHandler_) server_.errorHandler_(req_, res_);
    ++served_;
    const ServerLimits& l = e_.limits;
    const bool keep = l.idleTimeout.count() > 0 && served_ < l.maxRequestsPerConnection && readToEnd_ &&
                      req_.version == "HTTP/1.1" && !asksToClose(req_) && !asksToClose(res_) && res_.status != 401 &&
                      !e_.stopped;
    const int status = res_.status;
    out_ = {};
    out_.version(11);
    out_.result(static_cast<unsigned>(status));
    out_.reason(reasonPhrase(status));
    for (const auto& [k, v] : res_.headers)
      if (!equalFoldAscii(k, "Content-Length") && !equalFoldAscii(k, "Connection")) out_.insert(k, v);
    const bool bodyless = status == 204 || status == 304;
    if (!bodyless) out_.set(http::field::content_length, std::to_string(res_.body.size()));
    if (!keep) out_.set(http::field::connection, "close");
    if (req_.method != "HEAD" && !bodyless) out_.body() = res_.body;
    // Logged as the answer leaves: a stop that comes as soon as the client has
    // it would otherwise drop the line with the write's completion.
    if (server_.logger_) server_.logger_(req_, res_);
    expireAt(Clock::now() + l.requestDeadline);
    onStream([&](auto& stream) {
      http::async_write(stream, out_, [self = shared_from_this(), keep](const beast::error_code& ec, size_t) {
        if (ec || self->closed_) return self->end();
        keep ? self->awaitNextRequest() : self->closeAfterAnswer();
      });
    });
  }

  // Idle until the next request's first byte; from there the request has its
  // whole deadline again, and no more.
  void awaitNextRequest() {
    setState(SlotState::Waiting);
    auto begin = [self = shared_from_this()] {
      self->setState(SlotState::Working);
      const Clock::time_point now = Clock::now();
      self->requestDeadline_ = now + self->e_.limits.requestDeadline;
      self->expireAt(std::min(now + self->e_.limits.headDeadline, self->requestDeadline_));
      self->readHead();
    };
    if (buffer_.size() > 0) return begin();
    expireAt(Clock::now() + e_.limits.idleTimeout);
    onStream([&](auto& stream) {
      stream.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), begin](const beast::error_code& ec,
                                                                                         size_t n) {
        self->buffer_.commit(n);
        if (ec || self->closed_ || n == 0) return self->end();
        begin();
      });
    });
  }

  // What the client still sends (a body refused unread) is taken for a moment
  // and dropped: closing on unread bytes resets the connection, and the
  // client could lose the answer with it.
  void closeAfterAnswer() {
    expireAt(Clock::now() + kDrainTime);
    if (!tls_) return drain();
    tls_->async_shutdown([self = shared_from_this()](const beast::error_code&) { self->drain(); });
  }

  void drain() {
    if (closed_ || expired() || drained_ > kMaxDrain) return end();
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    socket().async_read_some(buffer_.prepare(16384), [self = shared_from_this()](const beast::error_code& ec, size_t n) {
      self->drained_ += n;
      if (ec) return self->end();
      self->drain();
    });
  }

  Server& server_;
  Engine& e_;
  tcp::socket socket_;  // until TLS takes it over
  std::optional<asio::ssl::stream<tcp::socket>> tls_;
  asio::any_io_executor strand_;
  asio::steady_timer timer_;
  uint64_t timerGen_ = 0;
  Clock::time_point deadline_, requestDeadline_;
  const uint64_t slot_;
  std::string remoteAddr_;  // the client's, once a balancer named it
  const int remotePort_;
  bool closed_ = false;
  size_t served_ = 0, drained_ = 0;

  beast::flat_buffer buffer_;  // read and not yet taken
  std::optional<http::request_parser<http::string_body>> parser_;
  httplib::Request req_;
  httplib::Response res_;
  const Route* route_ = nullptr;
  bool readToEnd_ = false;  // only then does the stream hold the next request's start
  http::response<http::string_body> out_;
  const bool viaBalancer_;
  std::array<unsigned char, kProxyHeaderFixed> proxyFixed_{};
  std::vector<unsigned char> proxyRest_;
};

void raiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

Result<std::unique_ptr<Server>> Server::New(const std::string& certFile, const std::string& keyFile,
                                            ServerLimits limits) {
  std::optional<asio::ssl::context> tls;
  if (!certFile.empty()) {
    tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX* ctx = tls->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A connection waiting for its next request gives its buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
      return Error::New("cannot use certificate " + certFile + " with key " + keyFile + ": " + opensslError());
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    limits.maxClients = std::clamp<size_t>(files.rlim_cur > kReservedFiles ? files.rlim_cur - kReservedFiles : 1, 1,
                                           limits.maxClients);
  return std::unique_ptr<Server>(new Server(std::make_unique<Engine>(limits, std::move(tls))));
}

Server::Server(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

Server::~Server() {
  stop();
  if (engine_->work) engine_->work->join();
  engine_.reset();  // the sessions go while the routes they point to are there
}

void Server::route(const std::string& method, const std::string& path, Handler handler, Gate gate) {
  routes_.push_back({method, path, std::move(handler), std::move(gate)});
}

const Server::Route* Server::find(const std::string& method, const std::string& path) const {
  const Route* found = nullptr;
  for (const Route& r : routes_)
    if (r.path == path && r.method == method) found = &r;
  return found;
}

Result<int> Server::bind(const std::string& host, int port) {
  Engine& e = *engine_;
  const std::string service = std::to_string(port);
  beast::error_code ec;
  tcp::resolver resolver(e.io);
  auto found = resolver.resolve(host, service, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return Error::New("listen " + host + ": " + ec.message());
  std::string why = "no address";
  for (const auto& entry : found) {
    beast::error_code failed;
    e.acceptor.open(entry.endpoint().protocol(), failed);
    if (!failed) e.acceptor.set_option(asio::socket_base::reuse_address(true), failed);
    if (!failed) e.acceptor.bind(entry.endpoint(), failed);
    if (!failed) e.acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (!failed) return static_cast<int>(e.acceptor.local_endpoint().port());
    why = failed.message();
    beast::error_code ignored;
    e.acceptor.close(ignored);
  }
  return Error::New("listen " + host + ":" + service + ": " + why);
}

namespace {

// Out of descriptors or memory: the next accept may succeed once some close.
bool worthRetrying(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

}  // namespace

bool Server::listen() {
  Engine& e = *engine_;
  if (!e.acceptor.is_open()) return false;
  if (e.stopped) return true;
  auto guard = asio::make_work_guard(e.io);
  e.work.emplace(kWorkThreads);
  std::function<void()> accept = [&] {
    e.acceptor.async_accept(asio::make_strand(e.io), [&](const beast::error_code& ec, tcp::socket socket) {
      if (e.stopped) return;
      if (ec) {
        if (!worthRetrying(ec)) {
          e.failed = true;
          return stop();
        }
        e.acceptPause.expires_after(std::chrono::milliseconds(10));
        e.acceptPause.async_wait([&](const beast::error_code&) { accept(); });
        return;
      }
      beast::error_code noPeer;
      const tcp::endpoint peer = socket.remote_endpoint(noPeer);
      if (noPeer) return accept();
      // Answers leave at once: an agent's next request must not wait out the
      // peer's delayed acknowledgement of the last segment.
      beast::error_code noDelay;
      socket.set_option(tcp::no_delay(true), noDelay);
      std::shared_ptr<Session> session, evicted;
      const std::string address = peer.address().to_string();
      // A balancer carries many clients: each counts for its own address once named.
      const bool balancer =
          std::find(e.limits.balancers.begin(), e.limits.balancers.end(), address) != e.limits.balancers.end();
      {
        std::lock_guard lock(e.mu);
        const ConnectionSlots::Admission a = e.slots.admit(address, Clock::now(), !balancer);
        if (a.admitted) {
          if (a.evicted) {
            evicted = e.open[a.evicted].lock();
            e.open.erase(a.evicted);
          }
          session = std::make_shared<Session>(*this, std::move(socket), a.id, address, static_cast<int>(peer.port()),
                                              balancer);
          e.open[a.id] = session;
        }
      }
      // Turned away (the address holds its share, or nobody can be pushed
      // out): closed at once, so that nobody waits in a queue.
      if (evicted) evicted->evict();
      if (session) session->start();
      accept();
    });
  };
  accept();
  const unsigned loops = std::max(2u, std::thread::hardware_concurrency());
  auto run = [&] {
    for (;;) {
      try {
        e.io.run();
        return;
      } catch (...) {
        // A handler's failure ends its own connection only.
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < loops; ++i) threads.emplace_back(run);
  run();
  for (std::thread& t : threads) t.join();
  return !e.failed;
}

void Server::stop() {
  if (engine_->stopped.exchange(true)) return;
  engine_->io.stop();
}

}  // namespace korvid::cp

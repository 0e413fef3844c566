// The libcurl client against a local HTTPS server with a throwaway self-signed
// certificate: the cases every backend shares, then this backend's own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "http_client_cases.h"
#include "platform/http/http.h"
#include "platform/http/http_curl_host.h"
#include "platform/http/http_wire_host.h"

namespace korvid::platform {
namespace {

namespace fs = std::filesystem;

class HttpsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "korvid-http-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                            " -days 2 -subj /CN=localhost"
                            " -addext subjectAltName=DNS:localhost"
                            " -keyout '" + (dir_ / "key.pem").string() + "' -out '" +
                            (dir_ / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    // A second host for redirects that leave the first one: its certificate
    // names 127.0.0.1 (another host) and localhost (the same host on another
    // port), and the extra authorities file vouches for both.
    const std::string other = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                              " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                              " -keyout '" + (dir_ / "other-key.pem").string() + "' -out '" +
                              (dir_ / "other.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(other.c_str()), 0) << other;
    const std::string both = "cat '" + (dir_ / "cert.pem").string() + "' '" + (dir_ / "other.pem").string() +
                             "' > '" + (dir_ / "both.pem").string() + "'";
    ASSERT_EQ(std::system(both.c_str()), 0);

    server_ = new httplib::SSLServer((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.method + "\n";
      for (const auto& [k, v] : req.headers) seen += k + ": " + v + "\n";
      res.set_header("X-Answer", "yes");
      res.set_content(seen + "\n" + req.body, "text/plain");
    };
    server_->Post("/echo", echo);
    server_->Get("/echo", echo);
    // POST /redirect?status=N&to=URL answers N with Location URL.
    server_->Post("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_header("Location", req.get_param_value("to"));
    });
    auto loop = [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    };
    server_->Post("/loop", loop);
    server_->Get("/loop", loop);
    // A complete JSON value, then a connection that stays open for 10 s.
    server_->Post("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          static const std::string value = R"({"next_report":60} )";
          return sink.write(value.data(), value.size());
        }
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [] { return released_; });
        sink.done();
        return true;
      });
    });
    // The client's port as the server saw it: one port per connection.
    // "?close=1" answers with Connection: close.
    server_->Post("/port", [](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("close")) res.set_header("Connection", "close");
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    server_->Post("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'a'), "text/plain");
    });
    server_->Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    server_->Post("/hang", [](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++hanging_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [] { return released_; });
      res.set_content("late", "text/plain");
    });
    server_->set_keep_alive_max_count(1000);
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([] { server_->listen_after_bind(); });
    awaitRunning(*server_);

    other_ = new httplib::SSLServer((dir_ / "other.pem").c_str(), (dir_ / "other-key.pem").c_str());
    ASSERT_TRUE(other_->is_valid());
    other_->Post("/echo", echo);
    other_->Get("/echo", echo);
    otherPort_ = other_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort_, 0);
    otherThread_ = std::thread([] { other_->listen_after_bind(); });
    awaitRunning(*other_);

    plain_ = new httplib::Server;
    plain_->Post("/echo", [](const httplib::Request&, httplib::Response& res) {
      ++plainHits_;
      res.set_content(R"({"next_report":10})", "application/json");
    });
    plainPort_ = plain_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(plainPort_, 0);
    plainThread_ = std::thread([] { plain_->listen_after_bind(); });
    awaitRunning(*plain_);
  }

  static void TearDownTestSuite() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (httplib::Server* srv : {static_cast<httplib::Server*>(server_), static_cast<httplib::Server*>(other_), plain_})
      if (srv) srv->stop();
    for (std::thread* t : {&thread_, &otherThread_, &plainThread_})
      if (t->joinable()) t->join();
    delete server_;
    delete other_;
    delete plain_;
    server_ = nullptr;
    other_ = nullptr;
    plain_ = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A server stopped before its thread reached its accept loop would keep
  // that thread in accept for ever.
  static void awaitRunning(const httplib::Server& srv) {
    for (int i = 0; i < 1000 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  static std::string url(const std::string& path, const char* host = "localhost") {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + path;
  }

  // The servers as the shared cases see them.
  static HttpTestServers servers() {
    HttpTestServers s;
    s.base = "https://localhost:" + std::to_string(port_);
    s.other = "https://127.0.0.1:" + std::to_string(otherPort_);
    s.plain = "http://127.0.0.1:" + std::to_string(plainPort_);
    s.caFile = (dir_ / "both.pem").string();
    s.plainReached = [] { return plainHits_ > 0; };
    s.hanging = [] {
      std::lock_guard lock(mu_);
      return hanging_;
    };
    return s;
  }

  static HttpClientPtr trustingClient(Duration timeout = std::chrono::seconds(30)) {
    return servers().trustingClient(timeout);
  }

  static HttpRequest post(const std::string& path, size_t limit = 4096) { return servers().post(path, limit); }

  // Waits until the server holds n requests in /hang.
  static void awaitHanging(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [n] { return hanging_ >= n; });
  }

  static inline fs::path dir_;
  static inline httplib::SSLServer* server_ = nullptr;
  static inline std::thread thread_;
  static inline int port_ = 0;
  static inline httplib::SSLServer* other_ = nullptr;
  static inline std::thread otherThread_;
  static inline int otherPort_ = 0;
  static inline httplib::Server* plain_ = nullptr;
  static inline std::thread plainThread_;
  static inline int plainPort_ = 0;
  static inline std::atomic<int> plainHits_ = 0;
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline int hanging_ = 0;
  static inline bool released_ = false;
};

TEST_F(HttpsServer, UnknownAuthorityIsRefused) {
  expectUnknownAuthorityIsRefused(servers(), "certificat refusé : ", true);
}

TEST_F(HttpsServer, ExtraAuthorityStillChecksTheName) {
  expectExtraAuthorityStillChecksTheName(servers(), "certificat refusé : IP address mismatch");
}

TEST_F(HttpsServer, PostCarriesExactlyTheCallersHeadersAndBody) {
  expectPostCarriesExactlyTheCallersHeadersAndBody(servers());
}

TEST_F(HttpsServer, RedirectKeepsThePost) { expectRedirectKeepsThePost(servers()); }

TEST_F(HttpsServer, BodyStopsAtTheLimit) { expectBodyStopsAtTheLimit(servers()); }

TEST_F(HttpsServer, CancellationAndTimeLimitEndTheExchange) {
  expectCancellationAndTimeLimitEndTheExchange(servers());
}

TEST_F(HttpsServer, RedirectRules) { expectRedirectRules(servers()); }

TEST_F(HttpsServer, HttpsNeverRedirectsToHttp) { expectHttpsNeverRedirectsToHttp(servers()); }

TEST_F(HttpsServer, ControlCharactersInHeadersAreRefusedBeforeSending) {
  expectControlCharactersInHeadersAreRefusedBeforeSending(servers());
}

TEST_F(HttpsServer, ReadingStopsWhenTheCallerHasItsValue) { expectReadingStopsWhenTheCallerHasItsValue(servers()); }

// TLS 1.2 at least, 1.3 when the server has it.
TEST_F(HttpsServer, ProtocolVersions) {
  struct Case {
    const char* name;
    int min, max;
    bool ok;
  } cases[] = {
      {"1.3 only", TLS1_3_VERSION, TLS1_3_VERSION, true},
      {"1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, true},
      {"1.1 at most", TLS1_VERSION, TLS1_1_VERSION, false},
  };
  const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
  for (const Case& k : cases) {
    httplib::SSLServer srv([&](SSL_CTX& ctx) {
      SSL_CTX_set_security_level(&ctx, 0);  // so that the old protocol is offered at all
      return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_set_min_proto_version(&ctx, k.min) == 1 && SSL_CTX_set_max_proto_version(&ctx, k.max) == 1;
    });
    ASSERT_TRUE(srv.is_valid()) << k.name;
    srv.Post("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int p = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(p, 0);
    std::thread serving([&] { srv.listen_after_bind(); });
    awaitRunning(srv);
    HttpRequest req = post("/echo");
    req.url = "https://localhost:" + std::to_string(p) + "/echo";
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), req);
    EXPECT_EQ(r.ok(), k.ok) << k.name << ": " << (r ? r->body : r.error().text());
    if (r) {
      EXPECT_EQ(r->body, "ok") << k.name;
    }
    srv.stop();
    serving.join();
  }
}

TEST_F(HttpsServer, LoopbackBypassesTheProxy) {
  // A proxy that does not exist: a request through it could not succeed.
  const char* old = std::getenv("HTTPS_PROXY");
  const std::string saved = old ? old : "";
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  HttpClientPtr c = trustingClient();
  if (old) setenv("HTTPS_PROXY", saved.c_str(), 1); else unsetenv("HTTPS_PROXY");
  Result<HttpResponse> r = c->Do(Context::background(), post("/echo"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

// The agent's one client: besides the shared cases, whatever cuts an answer
// short leads to a new connection, a whole one keeps it, and the trust store
// is loaded only once.
TEST_F(HttpsServer, OneConnectionUntilAnExchangeEndsIt) {
  Result<std::shared_ptr<CurlHttpClient>> made =
      NewCurlHttpClient({std::chrono::seconds(30), (dir_ / "both.pem").string()}, SystemTrust{});
  ASSERT_TRUE(made) << made.error().text();
  CurlHttpClient& c = **made;
  expectOneConnectionUntilAnExchangeEndsIt(c, servers(), {
      {"a redirect followed", [&] { ASSERT_TRUE(c.Do(Context::background(), post("/moved"))); }, false},
      {"a body past the limit", [&] {
         Result<HttpResponse> r = c.Do(Context::background(), post("/big", 100));
         ASSERT_TRUE(r);
         EXPECT_TRUE(r->truncated);
       }, true},
      {"the caller had its value with the body's last byte", [&] {
         HttpRequest req = post("/port");
         req.bodyComplete = [](int, std::string_view body) { return !body.empty(); };
         ASSERT_TRUE(c.Do(Context::background(), req));
       }, false},
      {"the caller stopped reading", [&] {
         HttpRequest req = post("/stall");
         req.bodyComplete = [](int, std::string_view body) { return body.find('}') != body.npos; };
         ASSERT_TRUE(c.Do(Context::background(), req));
       }, true},
  });
  EXPECT_EQ(c.trustStoreLoads(), 1);
}

// The shared connection cases against the client the agent gets, whichever
// the build chose.
TEST_F(HttpsServer, PlatformClientKeepsItsConnection) {
  HttpClientPtr c = trustingClient();
  expectOneConnectionUntilAnExchangeEndsIt(*c, servers());
}

// A connection that the server dropped while it sat idle between reports is
// replaced without the exchange failing.
TEST_F(HttpsServer, IdleConnectionClosedByTheServerIsReplaced) {
  httplib::SSLServer idle((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
  idle.set_keep_alive_timeout(1);
  idle.Post("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  const int port = idle.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { idle.listen_after_bind(); });
  HttpClientPtr c = trustingClient();
  HttpRequest req = post("/port");
  req.url = "https://localhost:" + std::to_string(port) + "/port";
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    Result<HttpResponse> r = c->Do(Context::background(), req);
    ASSERT_TRUE(r) << r.error().text();
    seen.push_back(r->body);
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  idle.stop();
  serving.join();
  EXPECT_NE(seen[0], seen[1]);
}

// The system's authorities come from where the client is told (the system's
// defaults in the agent): a bundle file, a folder of hashed names, or neither.
TEST_F(HttpsServer, SystemAuthoritiesFromTheirFileOrFolder) {
  const fs::path hashed = dir_ / "hashed";
  fs::create_directories(hashed);
  fs::copy_file(dir_ / "other.pem", hashed / "other.pem", fs::copy_options::overwrite_existing);
  ASSERT_EQ(std::system(("openssl rehash '" + hashed.string() + "' 2>/dev/null").c_str()), 0);
  const std::string otherEcho = "https://127.0.0.1:" + std::to_string(otherPort_) + "/echo";
  // Several authorities in one file, each found by its name.
  const fs::path several = dir_ / "several.pem";
  {
    std::ofstream out(several);
    for (const char* name : {"other.pem", "cert.pem"}) out << std::ifstream(dir_ / name).rdbuf();
  }
  struct Case {
    const char* name;
    SystemTrust system;
    bool first, other;  // each server trusted
  } cases[] = {
      {"bundle", {(dir_ / "cert.pem").string(), ""}, true, false},
      {"bundle of several", {several.string(), ""}, true, true},
      {"folder", {"", hashed.string()}, false, true},
      {"both", {(dir_ / "cert.pem").string(), hashed.string()}, true, true},
      {"neither", {}, false, false},
  };
  for (const Case& k : cases) {
    Result<std::shared_ptr<CurlHttpClient>> c = NewCurlHttpClient({}, k.system);
    ASSERT_TRUE(c) << k.name;
    HttpRequest toOther = post("/echo");
    toOther.url = otherEcho;
    EXPECT_EQ((*c)->Do(Context::background(), post("/echo")).ok(), k.first) << k.name;
    EXPECT_EQ((*c)->Do(Context::background(), toOther).ok(), k.other) << k.name;
  }

  // A bundle that cannot be read or holds no certificate fails every exchange.
  std::ofstream(dir_ / "empty.pem") << "no certificate here\n";
  for (const char* name : {"missing.pem", "empty.pem"}) {
    Result<std::shared_ptr<CurlHttpClient>> c = NewCurlHttpClient({}, {(dir_ / name).string(), ""});
    ASSERT_TRUE(c);
    Result<HttpResponse> r = (*c)->Do(Context::background(), post("/echo"));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(),
              "Post " + quote(url("/echo")) + ": error setting certificate file: " + (dir_ / name).string());
  }
}

// An exchange started while another holds the client's connection goes ahead
// on a connection of its own instead of waiting.
TEST_F(HttpsServer, ExchangesAtOnceDoNotWaitForEachOther) {
  HttpClientPtr c = trustingClient();
  ContextPtr ctx = Context::withCancel(Context::background());
  int hangingBefore;
  {
    std::lock_guard lock(mu_);
    hangingBefore = hanging_;
  }
  std::thread slow([&] {
    Result<HttpResponse> r = c->Do(ctx, post("/hang"));
    EXPECT_FALSE(r);
  });
  awaitHanging(hangingBefore + 1);
  Result<HttpResponse> r = c->Do(Context::background(), post("/echo"));
  ctx->cancel();
  slow.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

TEST(HttpClient, BadURLAndCAFile) {
  expectBadURLAndCAFile("/nonexistent/ca.pem");
  EXPECT_FALSE(NewHttpClient({std::chrono::seconds(30), "/etc/hostname"}));
}

// A plain TCP server on loopback whose connections a test handles itself,
// one at a time on the server's thread.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> handle) : handle_(std::move(handle)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "raw server: " << std::strerror(errno);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ++connections_;
        handle_(fd);
        ::close(fd);
      }
    });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

  // The next request's head and body; empty when the client closed.
  static std::string readRequest(int fd) {
    std::string in;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    if (size_t at = asciiLower(in).find("\r\ncontent-length: "); at != std::string::npos && at < headEnd)
      length = std::stoul(in.substr(at + 18));
    while (in.size() < headEnd + 4 + length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }
  static void write(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  std::function<void(int)> handle_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// Answers as servers may write them, each asked twice of one client: what the
// caller gets, and whether the second exchange came on the first's connection.
TEST(HttpClient, AnswersAsTheyComeOffTheWire) {
  struct Case {
    const char* name;
    std::string answer;
    bool ok;              // an answer at all
    std::string body;     // for an answer
    std::string problem;  // in the error or the body's error; empty for none
    bool reused;
    bool askClose = false;  // the request says "Connection: close"
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", "", true},
      {"interim answers first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", true, "ok", "", true},
      {"chunked with trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nX-Sum: 1\r\n\r\n", true, "hello", "", true},
      {"the request's Connection: close", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", "",
       false, true},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", "", false},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", true, "hello",
       "", false},
      {"more bytes than the length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, "hello", "",
       false},
      {"body cut by the server", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", true, "hello",
       "lecture de la réponse : connexion fermée par le serveur avant la fin du corps", false},
      {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", true, "",
       "lecture de la réponse : Content-Length contradictoires", false},
      {"chunk size that overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       true, "", "taille de bloc trop grande", false},
      {"head past its bound", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(kMaxResponseHead, 'p') + "\r\n\r\n", false,
       "", "au-delà de 65536 octets", false},
      {"too many header lines", [] {
         std::string h = "HTTP/1.1 200 OK\r\n";
         for (size_t i = 0; i <= kMaxHeaderLines; ++i) h += "X: y\r\n";
         return h + "Content-Length: 0\r\n\r\n";
       }(), false, "", "lignes d'en-tête", false},
      {"no answer", "", false, "", "connexion fermée par le serveur sans réponse", false},
      {"chunk extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5 ; a=\"x;y\"; b\r\nhello\r\n0\r\n\r\n", true, "hello", "", true},
      // Framings that a stricter peer on the way would read otherwise: each
      // refused, and its connection never used again.
      {"coding beside a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n", true, "", "Transfer-Encoding et Content-Length ensemble", false},
      {"coding in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true,
       "", "Transfer-Encoding dans une réponse HTTP/1.0", false},
      {"NUL in a header", std::string("HTTP/1.1 200 OK\r\nX-A: a") + '\0' + "b\r\nContent-Length: 5\r\n\r\nhello",
       false, "", "caractère interdit (NUL ou CR) dans un en-tête", false},
      {"junk after a chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 junk\r\nhello\r\n0\r\n\r\n",
       true, "", "taille de bloc invalide", false},
      {"chunk size line past its bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" +
       std::string(kMaxChunkLine, 'x') + "\r\nhello\r\n0\r\n\r\n", true, "", "ligne de taille de bloc trop longue",
       false},
      {"interim answers past their bound", [] {
         std::string h;
         for (int i = 0; i <= 10; ++i) h += "HTTP/1.1 102 Processing\r\n\r\n";
         return h + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
       }(), false, "", "trop de réponses intermédiaires (1xx)", false},
      {"switching protocols unasked", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "",
       "changement de protocole (101) non demandé", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool closes = c.answer.find("Content-Length: 50") != std::string::npos || c.answer.empty();
    RawServer server([&](int fd) {
      while (!RawServer::readRequest(fd).empty()) {
        RawServer::write(fd, c.answer);
        if (closes) return;
      }
    });
    Result<HttpClientPtr> client = NewHttpClient();
    ASSERT_TRUE(client);
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/answer";
    req.body = "{}";
    req.bodyLimit = 1024;
    if (c.askClose) req.headers.push_back({"Connection", "keep-alive, close"});
    for (int i = 0; i < 2; ++i) {
      Result<HttpResponse> r = (*client)->Do(Context::background(), req);
      ASSERT_EQ(r.ok(), c.ok) << (r ? r->body : r.error().text());
      const std::string problem = r ? r->bodyError ? r->bodyError.text() : "" : r.error().text();
      if (c.problem.empty()) {
        EXPECT_EQ(problem, "");
      } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      }
      if (r) {
        EXPECT_EQ(r->body, c.body);
      }
    }
    EXPECT_EQ(server.connections(), c.reused ? 1 : 2);
  }
}

// The server closes a kept connection just as the next request reaches it:
// the request goes again, once, on a new connection.
TEST(HttpClient, KeptConnectionDroppedUnderTheRequestIsReplacedOnce) {
  std::atomic<int> served = 0;
  RawServer server([&](int fd) {
    const bool first = served == 0;
    while (!RawServer::readRequest(fd).empty()) {
      if (first && served == 1) return;  // the second request, unanswered
      ++served;
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  Result<HttpClientPtr> client = NewHttpClient();
  ASSERT_TRUE(client);
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/report";
  req.bodyLimit = 16;
  for (int i = 0; i < 2; ++i) {
    Result<HttpResponse> r = (*client)->Do(Context::background(), req);
    ASSERT_TRUE(r) << i << ": " << r.error().text();
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_EQ(served, 2);
  EXPECT_EQ(server.connections(), 2);
}

// Through a proxy that the environment names: https in a CONNECT tunnel, plain
// http in absolute form, the proxy URL's credentials as Basic ones.
TEST_F(HttpsServer, ThroughAProxy) {
  // A server whose certificate names a host that only the proxy can reach.
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                          " -subj /CN=cp.proxied.example -addext subjectAltName=DNS:cp.proxied.example"
                          " -keyout '" + (dir_ / "proxied-key.pem").string() + "' -out '" +
                          (dir_ / "proxied.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  httplib::SSLServer target((dir_ / "proxied.pem").c_str(), (dir_ / "proxied-key.pem").c_str());
  target.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("tunnelled " + req.body, "text/plain");
  });
  const int targetPort = target.bind_to_any_port("127.0.0.1");
  ASSERT_GT(targetPort, 0);
  std::thread serving([&] { target.listen_after_bind(); });

  std::mutex mu;
  std::vector<std::string> seen;  // each request's head, as the proxy read it
  std::string refuse;             // a status line for CONNECT instead of a tunnel
  RawServer proxy([&](int fd) {
    const std::string req = RawServer::readRequest(fd);
    std::string refusal;
    {
      std::lock_guard lock(mu);
      seen.push_back(req.substr(0, req.find("\r\n\r\n")));
      refusal = refuse;
    }
    if (!req.starts_with("CONNECT ")) {
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
      return;
    }
    if (!refusal.empty()) {
      RawServer::write(fd, refusal + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(targetPort));
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(up);
      return;
    }
    RawServer::write(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[16384];
    for (bool open = true; open && ::poll(p, 2, 5000) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) open = false; else RawServer::write(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
      }
    }
    ::close(up);
  });

  const std::string proxyURL = "http://fleet%40ops:p%3Ass@127.0.0.1:" + std::to_string(proxy.port());
  // "fleet@ops:p:ss" in base64.
  const std::string credentials = "Proxy-Authorization: Basic ZmxlZXRAb3BzOnA6c3M=";
  auto clientThroughProxy = [&] {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "https_proxy", "http_proxy", "no_proxy"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("HTTPS_PROXY", proxyURL.c_str(), 1);
    setenv("HTTP_PROXY", proxyURL.c_str(), 1);
    Result<std::shared_ptr<CurlHttpClient>> c =
        NewCurlHttpClient({std::chrono::seconds(10), ""}, SystemTrust{(dir_ / "proxied.pem").string(), ""});
    for (const auto& [name, value] : saved)
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    return c;
  };
  Result<std::shared_ptr<CurlHttpClient>> c = clientThroughProxy();
  ASSERT_TRUE(c) << c.error().text();

  HttpRequest req = post("/echo");
  req.url = "https://cp.proxied.example:" + std::to_string(targetPort) + "/echo";
  Result<HttpResponse> r = (*c)->Do(Context::background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "tunnelled {\"host\":\"srv\"}");

  req.url = "http://cp.proxied.example:" + std::to_string(targetPort) + "/plain?x=1";
  r = (*c)->Do(Context::background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "proxied");

  {
    std::lock_guard lock(mu);
    refuse = "HTTP/1.1 407 Proxy Authentication Required";
  }
  req.url = "https://cp.proxied.example:" + std::to_string(targetPort) + "/echo";
  r = (*c)->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("tunnel vers cp.proxied.example:" + std::to_string(targetPort) +
                                  " refusé (statut 407)"), std::string::npos) << r.error().text();

  target.stop();
  serving.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  const std::string hostPort = "cp.proxied.example:" + std::to_string(targetPort);
  // The tunnel's request carries nothing of the request it tunnels.
  EXPECT_EQ(seen[0], "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n" + credentials);
  EXPECT_TRUE(seen[1].starts_with("POST http://" + hostPort + "/plain?x=1 HTTP/1.1\r\nHost: " + hostPort + "\r\n"))
      << seen[1];
  EXPECT_NE(seen[1].find("\r\nAuthorization: Bearer fleet-key\r\n"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find("\r\n" + credentials), std::string::npos) << seen[1];
}

// Where the agent looks for the system's authorities when nothing names them:
// a folder only when it holds hashed names (some systems' default folder holds
// just the bundle), else a bundle file.
TEST(HttpClient, SystemAuthoritiesChosen) {
  std::string tmpl = (fs::temp_directory_path() / "korvid-trust-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "hashed");
  std::ofstream(root / "hashed" / "9d66eef0.0") << "";
  fs::create_directories(root / "bundle-only");
  std::ofstream(root / "bundle-only" / "ca-bundle.crt") << "";
  std::ofstream(root / "bundle-only" / "abcdefgh.0") << "";  // not hexadecimal
  const std::string hashed = (root / "hashed").string(), bundleOnly = (root / "bundle-only").string();
  const std::string bundle = (root / "bundle-only" / "ca-bundle.crt").string();
  const std::string missing = (root / "missing").string();
  struct Case {
    const char* name;
    const char* envFile;
    const char* envDir;
    std::vector<std::string> dirs, files;
    SystemTrust want;
  } cases[] = {
      {"hashed folder", nullptr, nullptr, {hashed}, {bundle}, {"", hashed}},
      {"folder without hashed names", nullptr, nullptr, {bundleOnly, missing}, {missing, bundle}, {bundle, ""}},
      {"a variable wins", bundle.c_str(), nullptr, {hashed}, {}, {bundle, ""}},
      {"both variables", bundle.c_str(), hashed.c_str(), {}, {}, {bundle, hashed}},
      {"empty variables count for nothing", "", "", {hashed}, {}, {"", hashed}},
      {"nothing there", nullptr, nullptr, {missing}, {missing}, {}},
  };
  for (const Case& c : cases) {
    SystemTrust got = chooseSystemTrust(c.envFile, c.envDir, c.dirs, c.files);
    EXPECT_EQ(got.file, c.want.file) << c.name;
    EXPECT_EQ(got.dir, c.want.dir) << c.name;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace korvid::platform

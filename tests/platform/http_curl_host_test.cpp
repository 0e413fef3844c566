// The libcurl client against a local HTTPS server with a throwaway self-signed
// certificate.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/http.h"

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

    server_ = new httplib::SSLServer((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      for (const auto& [k, v] : req.headers) seen += k + ": " + v + "\n";
      res.set_header("X-Answer", "yes");
      res.set_content(seen + "\n" + req.body, "text/plain");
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
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([] { server_->listen_after_bind(); });
  }

  static void TearDownTestSuite() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string url(const std::string& path, const char* host = "localhost") {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + path;
  }

  static HttpClientPtr trustingClient(Duration timeout = std::chrono::seconds(30)) {
    Result<HttpClientPtr> c = NewHttpClient({timeout, (dir_ / "cert.pem").string()});
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

  static HttpRequest post(const std::string& path, size_t limit = 4096) {
    HttpRequest r;
    r.url = url(path);
    r.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)"},
                 {"Authorization", "Bearer fleet-key"}};
    r.body = "{\"host\":\"srv\"}";
    r.bodyLimit = limit;
    return r;
  }

  // Waits until the server holds n requests in /hang.
  static void awaitHanging(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [n] { return hanging_ >= n; });
  }

  static inline fs::path dir_;
  static inline httplib::SSLServer* server_ = nullptr;
  static inline std::thread thread_;
  static inline int port_ = 0;
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline int hanging_ = 0;
  static inline bool released_ = false;
};

TEST_F(HttpsServer, UnknownAuthorityIsRefused) {
  // A client given the extra authority first, so that a trust it leaked into
  // anything shared would show in the plain client below.
  ASSERT_TRUE(trustingClient()->Do(Context::background(), post("/echo")));
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  Result<HttpResponse> r = (*c)->Do(Context::background(), post("/echo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Post \"" + url("/echo") + "\": SSL certificate", 0), 0u)
      << r.error().text();
}

TEST_F(HttpsServer, ExtraAuthorityStillChecksTheName) {
  HttpClientPtr c = trustingClient();
  HttpRequest req = post("/echo");
  req.url = url("/echo", "127.0.0.1");  // the certificate names localhost only
  Result<HttpResponse> r = c->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("SSL"), std::string::npos) << r.error().text();
}

TEST_F(HttpsServer, PostCarriesExactlyTheCallersHeadersAndBody) {
  HttpClientPtr c = trustingClient();
  {
    Result<HttpResponse> r = c->Do(Context::background(), post("/echo"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("x-answer"), "yes");
    EXPECT_FALSE(r->truncated);
    const std::string& b = r->body;
    EXPECT_NE(b.find("Authorization: Bearer fleet-key\n"), std::string::npos) << b;
    EXPECT_NE(b.find("Content-Type: application/json\n"), std::string::npos) << b;
    EXPECT_NE(b.find("User-Agent: Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)\n"),
              std::string::npos) << b;
    EXPECT_EQ(b.find("Expect:"), std::string::npos) << b;
    EXPECT_EQ(b.find("Accept:"), std::string::npos) << b;
    EXPECT_EQ(b.substr(b.size() - 15), "\n{\"host\":\"srv\"}");
  }
}

TEST_F(HttpsServer, RedirectKeepsThePost) {
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/moved"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("{\"host\":\"srv\"}"), std::string::npos);
}

TEST_F(HttpsServer, BodyStopsAtTheLimit) {
  for (size_t limit : {size_t{0}, size_t{200}, size_t{16384}}) {
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/big", limit));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), limit);
    EXPECT_TRUE(r->truncated);
    EXPECT_FALSE(r->bodyError);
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

TEST_F(HttpsServer, CancellationAndTimeLimitEndTheExchange) {
  ContextPtr ctx = Context::withCancel(Context::background());
  std::thread canceller([ctx] {
    awaitHanging(1);
    ctx->cancel();
  });
  Result<HttpResponse> r = trustingClient()->Do(ctx, post("/hang"));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled())) << r.error().text();

  r = trustingClient(std::chrono::milliseconds(300))->Do(Context::background(), post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();

  ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  r = trustingClient()->Do(ctx, post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();
}

TEST(HttpClient, BadURLAndCAFile) {
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  HttpRequest req;
  req.url = "cp.example.com/api/v1/report";
  EXPECT_FALSE((*c)->Do(Context::background(), req));
  EXPECT_FALSE(NewHttpClient({std::chrono::seconds(30), "/nonexistent/ca.pem"}));
  EXPECT_FALSE(NewHttpClient({std::chrono::seconds(30), "/etc/hostname"}));
}

}  // namespace
}  // namespace korvid::platform

// The WinHTTP client against the local HTTPS server that tests/wine/http_winhttp.sh
// starts; skipped when run without it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/http.h"
#include "platform/platform.h"

namespace korvid::platform {
namespace {

// Needs both KORVID_TEST_HTTPS_URL and KORVID_TEST_HTTPS_CA. A skip raised in SetUp keeps the test
// body from running, so the tests on this fixture can use base_ and ca_ as non-empty.
class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = getEnv("KORVID_TEST_HTTPS_URL").value_or("");
    ca_ = getEnv("KORVID_TEST_HTTPS_CA").value_or("");
    if (base_.empty() || ca_.empty()) GTEST_SKIP() << "no local HTTPS server";
  }

  // The timeout belongs to the client, not to a request, so it bounds an exchange even under a
  // background context.
  HttpClientPtr trustingClient(Duration timeout = std::chrono::seconds(30)) {
    Result<HttpClientPtr> c = NewHttpClient({timeout, ca_});
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

  // The echo tests compare these header values and the body literally; change them together.
  HttpRequest post(const std::string& path, size_t limit = 4096) {
    HttpRequest r;
    r.url = base_ + path;
    r.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)"},
                 {"Authorization", "Bearer fleet-key"}};
    r.body = "{\"host\":\"srv\"}";
    r.bodyLimit = limit;
    return r;
  }

  std::string base_, ca_;
};

// Built without ca_, so the test authority is unknown to this client. The error has to begin with
// the quoted URL: rfind with position 0 matches a prefix only.
TEST_F(WinHttp, UnknownAuthorityIsRefused) {
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  Result<HttpResponse> r = (*c)->Do(Context::background(), post("/echo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Post \"" + base_ + "/echo\": ", 0), 0u) << r.error().text();
}

TEST_F(WinHttp, ExtraAuthorityStillChecksTheName) {
  HttpRequest req = post("/echo");
  // Same server and port, reached by address. The base URL has to contain "localhost" (9
  // characters), or replace throws.
  req.url.replace(req.url.find("localhost"), 9, "127.0.0.1");  // the certificate names localhost only
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), req);
  EXPECT_FALSE(r);
}

// A server whose certificate neither the system nor the extra authority vouches
// for is refused before the request leaves: the script checks that the impostor
// never saw it.
TEST_F(WinHttp, ImpostorIsRefusedBeforeTheRequestLeaves) {
  // Has its own variable, so this test can be skipped while the others run.
  const std::string impostor = getEnv("KORVID_TEST_HTTPS_IMPOSTOR_URL").value_or("");
  if (impostor.empty()) GTEST_SKIP() << "no impostor server";
  HttpRequest req = post("/echo");
  req.url = impostor + "/echo";
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("certificat du serveur refusé"), std::string::npos) << r.error().text();
}

TEST_F(WinHttp, PostCarriesTheCallersHeadersAndBody) {
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/echo"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("x-answer"), "yes");
  const std::string& b = r->body;
  EXPECT_NE(b.find("Authorization: Bearer fleet-key\n"), std::string::npos) << b;
  EXPECT_NE(b.find("Content-Type: application/json\n"), std::string::npos) << b;
  EXPECT_NE(b.find("User-Agent: Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)\n"),
            std::string::npos) << b;
  // 15 is the newline plus the 14 bytes of {"host":"srv"}, so the body must come last in the
  // echoed page, with nothing after it.
  EXPECT_EQ(b.substr(b.size() - 15), "\n{\"host\":\"srv\"}");
}

TEST_F(WinHttp, RedirectKeepsThePost) {
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/moved"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // The final answer still holds the JSON, so the body was sent again to the new place.
  EXPECT_NE(r->body.find("{\"host\":\"srv\"}"), std::string::npos);
}

TEST_F(WinHttp, BodyStopsAtTheLimit) {
  // /big must be longer than 16384 bytes for truncated to hold each time. A limit of 0 still
  // succeeds, with an empty body marked as truncated.
  for (size_t limit : {size_t{0}, size_t{200}, size_t{16384}}) {
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/big", limit));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body.size(), limit);
    EXPECT_TRUE(r->truncated);
  }
}

TEST_F(WinHttp, CancellationAndTimeLimitEndTheExchange) {
  // The context ends after 300 ms, well before the client's own 30 s, so the deadline seen here is
  // the context's.
  ContextPtr ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  Result<HttpResponse> r = trustingClient()->Do(ctx, post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();

  // Now the reverse: the context never ends and the client's timeout gives the same error.
  r = trustingClient(std::chrono::milliseconds(300))->Do(Context::background(), post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();

  ctx = Context::withCancel(Context::background());
  // Do blocks this thread, so the cancel has to come from another one.
  std::thread canceller([ctx] {
    ctx->waitFor(std::chrono::milliseconds(300));
    ctx->cancel();
  });
  r = trustingClient()->Do(ctx, post("/hang"));
  // Joined before the assertion: ASSERT_FALSE returns on failure, and destroying a joinable thread
  // terminates the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled())) << r.error().text();
}

// Uses no fixture, so it runs without the server too. A URL without a scheme fails in Do, a
// missing CA file already when the client is made.
TEST(WinHttpClient, BadURLAndCAFile) {
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  HttpRequest req;
  req.url = "cp.example.com/api/v1/report";
  EXPECT_FALSE((*c)->Do(Context::background(), req));
  EXPECT_FALSE(NewHttpClient({std::chrono::seconds(30), "C:\\nonexistent\\ca.pem"}));
}

}  // namespace
}  // namespace korvid::platform

// The WinHTTP client against the local HTTPS server that tests/wine/http_winhttp.sh
// starts; skipped when run without it.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <thread>

#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/process/process.h"

namespace korvid::platform {
namespace {

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = getEnv("KORVID_TEST_HTTPS_URL").value_or("");
    ca_ = getEnv("KORVID_TEST_HTTPS_CA").value_or("");
    if (base_.empty() || ca_.empty()) GTEST_SKIP() << "no local HTTPS server";
  }

  HttpClientPtr trustingClient(Duration timeout = std::chrono::seconds(30)) {
    Result<HttpClientPtr> c = NewHttpClient({timeout, ca_});
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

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

TEST_F(WinHttp, UnknownAuthorityIsRefused) {
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  Result<HttpResponse> r = (*c)->Do(Context::background(), post("/echo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Post \"" + base_ + "/echo\": ", 0), 0u) << r.error().text();
}

TEST_F(WinHttp, ExtraAuthorityStillChecksTheName) {
  HttpRequest req = post("/echo");
  req.url.replace(req.url.find("localhost"), 9, "127.0.0.1");  // the certificate names localhost only
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), req);
  EXPECT_FALSE(r);
}

// A server whose certificate neither the system nor the extra authority vouches
// for is refused before the request leaves: the script checks that the impostor
// never saw it.
TEST_F(WinHttp, ImpostorIsRefusedBeforeTheRequestLeaves) {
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
  EXPECT_EQ(b.substr(b.size() - 15), "\n{\"host\":\"srv\"}");
}

TEST_F(WinHttp, RedirectKeepsThePost) {
  Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/moved"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("{\"host\":\"srv\"}"), std::string::npos);
}

TEST_F(WinHttp, BodyStopsAtTheLimit) {
  for (size_t limit : {size_t{0}, size_t{200}, size_t{16384}}) {
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), post("/big", limit));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body.size(), limit);
    EXPECT_TRUE(r->truncated);
  }
}

TEST_F(WinHttp, CancellationAndTimeLimitEndTheExchange) {
  ContextPtr ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  Result<HttpResponse> r = trustingClient()->Do(ctx, post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();

  r = trustingClient(std::chrono::milliseconds(300))->Do(Context::background(), post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();

  ctx = Context::withCancel(Context::background());
  std::thread canceller([ctx] {
    ctx->waitFor(std::chrono::milliseconds(300));
    ctx->cancel();
  });
  r = trustingClient()->Do(ctx, post("/hang"));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled())) << r.error().text();
}

std::string encoded(const std::string& s) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string redirectTo(int status, const std::string& to) {
  return "/redirect?status=" + std::to_string(status) + "&to=" + encoded(to);
}

// WinHTTP would follow redirects by itself, carrying the caller's headers to
// any host and checking every hop's certificate against the first host.
TEST_F(WinHttp, RedirectRules) {
  const std::string other = getEnv("KORVID_TEST_HTTPS_OTHER_URL").value_or("");
  if (other.empty()) GTEST_SKIP() << "no second host";
  std::string sameHostByIP = base_ + "/echo";
  sameHostByIP.replace(sameHostByIP.find("localhost"), 9, "127.0.0.1");
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string method;  // seen by the last hop
    bool authorization;  // the last hop saw the fleet key
    bool body;           // the last hop saw the body
  } cases[] = {
      {"same host, 307", "/moved", true, "POST", true, true},
      {"other host, 307", redirectTo(307, other + "/echo"), true, "POST", false, true},
      {"other host, 308", redirectTo(308, other + "/echo"), true, "POST", false, true},
      {"same host, 302 turns into GET", redirectTo(302, base_ + "/echo"), true, "GET", true, false},
      {"other host, 303", redirectTo(303, other + "/echo"), true, "GET", false, false},
      {"other host, 301", redirectTo(301, other + "/echo"), true, "GET", false, false},
      {"hop whose certificate names another host", redirectTo(307, sameHostByIP), false, "", false, false},
      {"more than 10 redirects", "/loop", false, "", false, false},
  };
  for (const Case& c : cases) {
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), post(c.path));
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r ? r->body : r.error().text());
    if (!r) continue;
    EXPECT_EQ(r->status, 200) << c.name;
    const std::string& b = r->body;
    EXPECT_EQ(b.rfind(c.method + "\n", 0), 0u) << c.name << "\n" << b;
    EXPECT_EQ(b.find("Authorization: Bearer fleet-key\n") != std::string::npos, c.authorization)
        << c.name << "\n" << b;
    EXPECT_EQ(b.size() >= 15 && b.substr(b.size() - 15) == "\n{\"host\":\"srv\"}", c.body) << c.name << "\n" << b;
  }
}

TEST_F(WinHttp, HttpsNeverRedirectsToHttp) {
  const std::string plain = getEnv("KORVID_TEST_HTTP_PLAIN_URL").value_or("");
  const std::string hits = getEnv("KORVID_TEST_HTTP_PLAIN_HITS").value_or("");
  if (plain.empty() || hits.empty()) GTEST_SKIP() << "no plain server";
  for (int status : {301, 302, 307, 308}) {
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), post(redirectTo(status, plain + "/echo")));
    ASSERT_FALSE(r) << status << ": " << r->body;
    EXPECT_NE(r.error().text().find("redirection de https vers http refusée"), std::string::npos) << r.error().text();
  }
  EXPECT_FALSE(readFile(hits)) << "the plain server was reached";
}

TEST_F(WinHttp, ControlCharactersInHeadersAreRefusedBeforeSending) {
  using namespace std::string_literals;
  for (const std::string& value : {"m1\r\nX-Injected: yes"s, "m1\nX-Injected: yes"s, "m1\rX"s, "m1\0X"s}) {
    HttpRequest req = post("/echo");
    req.headers.push_back({"X-Korvid-Machine", value});
    Result<HttpResponse> r = trustingClient()->Do(Context::background(), req);
    ASSERT_FALSE(r) << r->body;
    EXPECT_NE(r.error().text().find("en-tête \"X-Korvid-Machine\""), std::string::npos) << r.error().text();
  }
}

TEST_F(WinHttp, ReadingStopsWhenTheCallerHasItsValue) {
  // The server keeps the connection open for 10 s after the value; the client's
  // own limit is shorter, so only a client that stopped reading gets a whole answer.
  HttpRequest req = post("/stall");
  req.bodyComplete = [](int status, std::string_view body) { return status == 200 && body.find('}') != body.npos; };
  Result<HttpResponse> r = trustingClient(std::chrono::seconds(3))->Do(Context::background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->bodyError) << r->bodyError.text();
  EXPECT_EQ(r->body.substr(0, 18), R"({"next_report":60})");
}

// One client, as the agent keeps it: WinHTTP carries exchange after exchange
// on one connection, and a server that ends it, or an exchange cut short by
// its deadline, leads to a new one.
TEST_F(WinHttp, OneConnectionUntilAnExchangeEndsIt) {
  HttpClientPtr c = trustingClient();
  auto portOf = [&](const std::string& query = "") {
    Result<HttpResponse> r = c->Do(Context::background(), post("/port" + query));
    EXPECT_TRUE(r) << r.error().text();
    return r && r->status == 200 ? std::stoi(r->body) : -1;
  };
  const int first = portOf();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(portOf(), first) << "exchange " << i;

  struct Case {
    const char* name;
    std::function<void()> exchange;
    bool renewed;  // the next exchange comes on a new connection
  } cases[] = {
      {"an error status", [&] {
         Result<HttpResponse> r = c->Do(Context::background(), post("/nowhere"));
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 404);
       }, false},
      {"the server closes after its answer", [&] { portOf("?close=1"); }, true},
      {"the context's deadline", [&] {
         ContextPtr ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
         Result<HttpResponse> r = c->Do(ctx, post("/hang"));
         ASSERT_FALSE(r);
         EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();
       }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int before = portOf();
    k.exchange();
    const int after = portOf();
    EXPECT_EQ(after != before, k.renewed) << before << " then " << after;
    EXPECT_EQ(portOf(), after) << "the new connection is kept";
  }
}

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

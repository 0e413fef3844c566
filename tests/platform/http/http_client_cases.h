// What every backend's HTTP client must do against real local servers, shared
// by the host tests (servers in this process) and the Windows tests (servers
// on the host side of Wine, started by tests/wine/http_winhttp.sh). Each server
// answers the same paths:
//   /echo      200, the method on a line, the request's headers (one
//              "Name: value" line each), a blank line, then the body;
//              X-Answer: yes
//   /big       200, 100000 bytes
//   /moved     307 to /echo
//   /hang      answers only after 10 s
//   /redirect?status=N&to=URL   N with Location URL
//   /loop      302 to /loop, for ever
//   /stall     a complete JSON value, then a connection open for 10 s
//   /port      the client's port (one per connection); "?close=1" also ends
//              the connection
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/http/http.h"

namespace korvid::platform {

struct HttpTestServers {
  std::string base;    // "https://localhost:PORT", whose certificate names localhost
  std::string other;   // "https://127.0.0.1:PORT", whose certificate names 127.0.0.1 and localhost
  std::string plain;   // "http://127.0.0.1:PORT"
  std::string caFile;  // vouches for base and other
  // Whether the plain server was ever reached.
  std::function<bool()> plainReached;
  // How many requests base has held in /hang so far; unset when the server
  // cannot tell, and a test then gives it time instead.
  std::function<int()> hanging;

  std::string url(const std::string& path, const std::string& host = "localhost") const {
    std::string u = base + path;
    if (host != "localhost") u.replace(u.find("localhost"), 9, host);
    return u;
  }

  HttpClientPtr trustingClient(Duration timeout = std::chrono::seconds(30)) const {
    Result<HttpClientPtr> c = NewHttpClient({timeout, caFile});
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

  HttpRequest post(const std::string& path, size_t limit = 4096) const {
    HttpRequest r;
    r.url = url(path);
    r.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)"},
                 {"Authorization", "Bearer fleet-key"}};
    r.body = "{\"host\":\"srv\"}";
    r.bodyLimit = limit;
    return r;
  }

  // Returns once base holds one more request in /hang than `before`.
  void awaitHanging(int before) const {
    if (!hanging) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return;
    }
    for (int i = 0; i < 1000 && hanging() <= before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

// "/redirect?status=N&to=URL".
inline std::string redirectTo(int status, const std::string& to) {
  std::string q;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : to) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      q += static_cast<char>(c);
    } else {
      q += '%';
      q += hex[c >> 4];
      q += hex[c & 15];
    }
  }
  return "/redirect?status=" + std::to_string(status) + "&to=" + q;
}

// refusal: how the backend's refusal begins, after the method and URL.
// trustingFirst: a client given the extra authority goes first, so that a
// trust it leaked into anything shared would show in the plain client.
inline void expectUnknownAuthorityIsRefused(const HttpTestServers& s, const std::string& refusal,
                                            bool trustingFirst) {
  if (trustingFirst) {
    ASSERT_TRUE(s.trustingClient()->Do(Context::background(), s.post("/echo")));
  }
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  Result<HttpResponse> r = (*c)->Do(Context::background(), s.post("/echo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Post " + quote(s.url("/echo")) + ": " + refusal, 0), 0u) << r.error().text();
}

// mismatch: a text the backend's refusal holds, or empty.
inline void expectExtraAuthorityStillChecksTheName(const HttpTestServers& s, const std::string& mismatch) {
  HttpRequest req = s.post("/echo");
  req.url = s.url("/echo", "127.0.0.1");  // the certificate names localhost only
  Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find(mismatch), std::string::npos) << r.error().text();
}

inline void expectPostCarriesExactlyTheCallersHeadersAndBody(const HttpTestServers& s) {
  Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post("/echo"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("x-answer"), "yes");
  EXPECT_FALSE(r->truncated);
  const std::string& b = r->body;
  EXPECT_NE(b.find("Authorization: Bearer fleet-key\n"), std::string::npos) << b;
  EXPECT_NE(b.find("Content-Type: application/json\n"), std::string::npos) << b;
  EXPECT_NE(b.find("User-Agent: Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)\n"), std::string::npos) << b;
  EXPECT_EQ(b.find("Expect:"), std::string::npos) << b;
  EXPECT_EQ(b.find("Accept:"), std::string::npos) << b;
  EXPECT_TRUE(b.ends_with("\n{\"host\":\"srv\"}")) << b;
}

inline void expectRedirectKeepsThePost(const HttpTestServers& s) {
  Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post("/moved"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("{\"host\":\"srv\"}"), std::string::npos);
}

inline void expectBodyStopsAtTheLimit(const HttpTestServers& s) {
  for (size_t limit : {size_t{0}, size_t{200}, size_t{16384}}) {
    Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post("/big", limit));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), limit);
    EXPECT_TRUE(r->truncated);
    EXPECT_FALSE(r->bodyError) << r->bodyError.text();
  }
}

inline void expectCancellationAndTimeLimitEndTheExchange(const HttpTestServers& s) {
  ContextPtr ctx = Context::withCancel(Context::background());
  const int before = s.hanging ? s.hanging() : 0;
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&] {
    s.awaitHanging(before);
    cancelledAt = std::chrono::steady_clock::now();
    ctx->cancel();
  });
  Result<HttpResponse> r = s.trustingClient()->Do(ctx, s.post("/hang"));
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled())) << r.error().text();
  // The server answers after 10 s; the exchange ends with the cancellation,
  // not with the client's next look at it.
  EXPECT_LT(ended - cancelledAt, std::chrono::milliseconds(500));

  r = s.trustingClient(std::chrono::milliseconds(300))->Do(Context::background(), s.post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();
  EXPECT_NE(r.error().text().find("(limite de 300ms de l'échange)"), std::string::npos) << r.error().text();

  ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  r = s.trustingClient()->Do(ctx, s.post("/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();
}

inline void expectRedirectRules(const HttpTestServers& s) {
  const std::string otherEcho = s.other + "/echo";
  std::string otherPortEcho = otherEcho;
  otherPortEcho.replace(otherPortEcho.find("127.0.0.1"), 9, "localhost");
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string method;  // seen by the last hop
    bool authorization;  // the last hop saw the fleet key
    bool body;           // the last hop saw the body
  } cases[] = {
      {"same host, 307", "/moved", true, "POST", true, true},
      {"other host, 307", redirectTo(307, otherEcho), true, "POST", false, true},
      {"other host, 308", redirectTo(308, otherEcho), true, "POST", false, true},
      {"same host, other port, 307", redirectTo(307, otherPortEcho), true, "POST", false, true},
      {"same host, 302 turns into GET", redirectTo(302, s.url("/echo")), true, "GET", true, false},
      {"other host, 303", redirectTo(303, otherEcho), true, "GET", false, false},
      {"other host, 301", redirectTo(301, otherEcho), true, "GET", false, false},
      // Each hop's certificate is checked against that hop's own name.
      {"hop whose certificate names another host", redirectTo(307, s.url("/echo", "127.0.0.1")), false, "", false,
       false},
      {"more than 10 redirects", "/loop", false, "", false, false},
  };
  for (const Case& c : cases) {
    Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post(c.path));
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r ? r->body : r.error().text());
    if (!r) continue;
    EXPECT_EQ(r->status, 200) << c.name;
    const std::string& b = r->body;
    EXPECT_EQ(b.rfind(c.method + "\n", 0), 0u) << c.name << "\n" << b;
    EXPECT_EQ(b.find("Authorization: Bearer fleet-key\n") != std::string::npos, c.authorization) << c.name << "\n" << b;
    EXPECT_EQ(b.ends_with("\n{\"host\":\"srv\"}"), c.body) << c.name << "\n" << b;
  }
  Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post("/loop"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Post " + quote(s.url("/loop")) + ": plus de 10 redirections");
}

inline void expectHttpsNeverRedirectsToHttp(const HttpTestServers& s) {
  for (int status : {301, 302, 307, 308}) {
    Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), s.post(redirectTo(status, s.plain + "/echo")));
    ASSERT_FALSE(r) << status << ": " << r->body;
    EXPECT_NE(r.error().text().find("redirection de https vers http refusée"), std::string::npos) << r.error().text();
  }
  EXPECT_FALSE(s.plainReached()) << "the plain server was reached";
}

inline void expectControlCharactersInHeadersAreRefusedBeforeSending(const HttpTestServers& s) {
  using namespace std::string_literals;
  for (const std::string& value : {"m1\r\nX-Injected: yes"s, "m1\nX-Injected: yes"s, "m1\rX"s, "m1\0X"s}) {
    HttpRequest req = s.post("/echo");
    req.headers.push_back({"X-Korvid-Machine", value});
    Result<HttpResponse> r = s.trustingClient()->Do(Context::background(), req);
    ASSERT_FALSE(r) << quote(value);
    EXPECT_NE(r.error().text().find("en-tête \"X-Korvid-Machine\""), std::string::npos) << r.error().text();
  }
  HttpRequest req = s.post("/echo");
  req.headers.push_back({"X-Bad\r\nName", "v"});
  EXPECT_FALSE(s.trustingClient()->Do(Context::background(), req));
}

inline void expectReadingStopsWhenTheCallerHasItsValue(const HttpTestServers& s) {
  // The server keeps the connection open for 10 s after the value; the client's
  // own limit is shorter, so only a client that stopped reading gets a whole answer.
  HttpRequest req = s.post("/stall");
  req.bodyComplete = [](int status, std::string_view body) { return status == 200 && body.find('}') != body.npos; };
  Result<HttpResponse> r = s.trustingClient(std::chrono::seconds(3))->Do(Context::background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->bodyError) << r->bodyError.text();
  EXPECT_EQ(r->body.substr(0, 18), R"({"next_report":60})");
}

// The client port of the connection that carried one exchange to /port.
inline int portOf(HttpClient& c, const HttpTestServers& s, const std::string& query = "") {
  Result<HttpResponse> r = c.Do(Context::background(), s.post("/port" + query));
  EXPECT_TRUE(r) << r.error().text();
  return r && r->status == 200 ? std::stoi(r->body) : -1;
}

struct ConnectionCase {
  const char* name;
  std::function<void()> exchange;
  bool renewed;  // the next exchange comes on a new connection
};

// One client, as the agent keeps it: a connection serves exchange after
// exchange; a server that ends it, or an exchange cut short by its deadline,
// leads to a new one. more: the backend's own cases.
inline void expectOneConnectionUntilAnExchangeEndsIt(HttpClient& c, const HttpTestServers& s,
                                                     std::vector<ConnectionCase> more = {}) {
  const int first = portOf(c, s);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(portOf(c, s), first) << "exchange " << i;

  std::vector<ConnectionCase> cases = {
      {"an error status", [&] {
         Result<HttpResponse> r = c.Do(Context::background(), s.post("/nowhere"));
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 404);
       }, false},
      {"the server closes after its answer", [&] { portOf(c, s, "?close=1"); }, true},
      {"the context's deadline", [&] {
         ContextPtr ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
         Result<HttpResponse> r = c.Do(ctx, s.post("/hang"));
         ASSERT_FALSE(r);
         EXPECT_TRUE(is(r.error(), ErrDeadlineExceeded())) << r.error().text();
       }, true},
  };
  for (ConnectionCase& k : more) cases.push_back(std::move(k));
  for (const ConnectionCase& k : cases) {
    SCOPED_TRACE(k.name);
    const int before = portOf(c, s);
    k.exchange();
    const int after = portOf(c, s);
    EXPECT_EQ(after != before, k.renewed) << before << " then " << after;
    EXPECT_EQ(portOf(c, s), after) << "the new connection is kept";
  }
}

// missingCAFile: a path where no file is.
inline void expectBadURLAndCAFile(const std::string& missingCAFile) {
  Result<HttpClientPtr> c = NewHttpClient();
  ASSERT_TRUE(c);
  HttpRequest req;
  req.url = "cp.example.com/api/v1/report";
  EXPECT_FALSE((*c)->Do(Context::background(), req));
  EXPECT_FALSE(NewHttpClient({std::chrono::seconds(30), missingCAFile}));
}

}  // namespace korvid::platform

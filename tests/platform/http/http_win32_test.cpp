// The WinHTTP client against the local HTTPS servers that tests/wine/http_winhttp.sh
// starts: the cases every backend shares, then this backend's own. Skipped when
// run without them.
#include <gtest/gtest.h>

#include "http_client_cases.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/process/process.h"

namespace korvid::platform {
namespace {

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.base = getEnv("KORVID_TEST_HTTPS_URL").value_or("");
    s_.caFile = getEnv("KORVID_TEST_HTTPS_CA").value_or("");
    s_.other = getEnv("KORVID_TEST_HTTPS_OTHER_URL").value_or("");
    s_.plain = getEnv("KORVID_TEST_HTTP_PLAIN_URL").value_or("");
    const std::string hits = getEnv("KORVID_TEST_HTTP_PLAIN_HITS").value_or("");
    if (s_.base.empty() || s_.caFile.empty() || s_.other.empty() || s_.plain.empty() || hits.empty())
      GTEST_SKIP() << "no local HTTPS servers";
    s_.plainReached = [hits] { return readFile(hits).ok(); };
  }

  HttpTestServers s_;
};

// No trusting client first: under Wine the plain client then gets an answer,
// served (it seems) on the connection the trusting one left open, which
// Windows pools per session and Wine does not.
TEST_F(WinHttp, UnknownAuthorityIsRefused) { expectUnknownAuthorityIsRefused(s_, "", false); }

TEST_F(WinHttp, ExtraAuthorityStillChecksTheName) { expectExtraAuthorityStillChecksTheName(s_, ""); }

// A server whose certificate neither the system nor the extra authority vouches
// for is refused before the request leaves: the script checks that the impostor
// never saw it.
TEST_F(WinHttp, ImpostorIsRefusedBeforeTheRequestLeaves) {
  const std::string impostor = getEnv("KORVID_TEST_HTTPS_IMPOSTOR_URL").value_or("");
  if (impostor.empty()) GTEST_SKIP() << "no impostor server";
  HttpRequest req = s_.post("/echo");
  req.url = impostor + "/echo";
  Result<HttpResponse> r = s_.trustingClient()->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("certificat du serveur refusé"), std::string::npos) << r.error().text();
}

TEST_F(WinHttp, PostCarriesExactlyTheCallersHeadersAndBody) { expectPostCarriesExactlyTheCallersHeadersAndBody(s_); }

TEST_F(WinHttp, RedirectKeepsThePost) { expectRedirectKeepsThePost(s_); }

TEST_F(WinHttp, BodyStopsAtTheLimit) { expectBodyStopsAtTheLimit(s_); }

TEST_F(WinHttp, CancellationAndTimeLimitEndTheExchange) { expectCancellationAndTimeLimitEndTheExchange(s_); }

// WinHTTP would follow redirects by itself, carrying the caller's headers to
// any host and checking every hop's certificate against the first host.
TEST_F(WinHttp, RedirectRules) { expectRedirectRules(s_); }

TEST_F(WinHttp, HttpsNeverRedirectsToHttp) { expectHttpsNeverRedirectsToHttp(s_); }

TEST_F(WinHttp, ControlCharactersInHeadersAreRefusedBeforeSending) {
  expectControlCharactersInHeadersAreRefusedBeforeSending(s_);
}

TEST_F(WinHttp, ReadingStopsWhenTheCallerHasItsValue) { expectReadingStopsWhenTheCallerHasItsValue(s_); }

// One client, as the agent keeps it: WinHTTP carries exchange after exchange
// on one connection.
TEST_F(WinHttp, OneConnectionUntilAnExchangeEndsIt) {
  HttpClientPtr c = s_.trustingClient();
  expectOneConnectionUntilAnExchangeEndsIt(*c, s_);
}

TEST(WinHttpClient, BadURLAndCAFile) { expectBadURLAndCAFile("C:\\nonexistent\\ca.pem"); }

}  // namespace
}  // namespace korvid::platform

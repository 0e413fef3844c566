// The client's TLS configuration against a real OpenSSL server with its
// default settings: every usual kind of server certificate, in both protocol
// versions, completes an exchange.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../openssl_server.h"
#include "platform/http/http_curl_host.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

namespace fs = std::filesystem;
using testing::OpenSslServer;

TEST(TlsConfig, CompletesAnExchangeWithEveryUsualCertificate) {
  const testing::ScratchDir scratch;
  const fs::path& dir = scratch.dir();
  struct Row {
    const char* name;
    const char* key;        // the server's
    const char* authority;  // the kind of key that signed its certificate
    const char* signing;    // how it signed, when not as its key's default
    bool works;
  } rows[] = {
      {"rsa", "rsa", "rsa", "", true},
      {"rsa signed with rsa-pss", "rsa", "rsa", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest", true},
      {"p256", "p256", "p256", "", true},
      {"p384", "p384", "p384", "", true},
      // A key meant for RSA-PSS alone (its own algorithm identifier): the
      // library reads no such key, so the server finds no signature scheme
      // that it shares with the client, in either version.
      {"rsa-pss key", "rsa-pss", "rsa", "", false},
  };
  // One authority of each kind, all of them in the one file of extra authorities.
  {
    std::ofstream authorities(dir / "authorities.pem");
    for (const std::string kind : {"rsa", "p256", "p384"}) {
      ASSERT_TRUE(testing::makeAuthority(dir, kind + "-ca", kind));
      authorities << std::ifstream(dir / (kind + "-ca.pem")).rdbuf();
    }
  }
  for (const Row& row : rows)
    ASSERT_TRUE(testing::makeLeaf(dir, row.name, row.key, row.authority + std::string("-ca"), "localhost",
                                  "DNS:localhost", row.signing));
  Result<std::shared_ptr<CurlHttpClient>> client =
      NewCurlHttpClient({std::chrono::seconds(20), (dir / "authorities.pem").string()}, {});
  ASSERT_TRUE(client) << client.error().text();
  std::string table;
  bool asExpected = true;
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (const Row& row : rows) {
      OpenSslServer server(dir, row.name, {version});
      ASSERT_GT(server.port(), 0);
      HttpRequest get;
      get.method = "GET";
      get.url = "https://localhost:" + std::to_string(server.port()) + "/";
      get.bodyLimit = 64 * 1024;
      Result<HttpResponse> r = (*client)->Do(Context::background(), get);
      // s_server -www answers a GET with a page about the connection.
      const bool ok = r && r->status == 200 && !r->bodyError && r->body.find("<HTML>") != std::string::npos;
      asExpected &= ok == row.works;
      table += std::string(version + 1) + " " + row.name + ": " +
               (ok ? "ok" : r ? "status " + std::to_string(r->status) + " " + r->bodyError.text() : r.error().text()) +
               "\n";
    }
  }
  RecordProperty("table", table);
  EXPECT_TRUE(asExpected) << table;
}

}  // namespace
}  // namespace korvid::platform

// The client's verification of the server's certificate against a real
// OpenSSL server: what the authorities' name constraints allow, and a server
// named by its subjectAltName alone.
#include "platform/http/http_curl_host.h"
#include "platform/tls/name_constraints_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../openssl_server.h"
#include "platform/tls/trust_store_host.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

namespace fs = std::filesystem;
using testing::makeAuthority;
using testing::makeLeaf;
using testing::OpenSslServer;

// subtrees DNS subtrees in one permitted list, localhost the last of them.
std::string manySubtrees(int subtrees) {
  std::string line = "nameConstraints=critical";
  for (int i = 1; i < subtrees; ++i) line += ",permitted;DNS:n" + std::to_string(i) + ".example";
  return line + ",permitted;DNS:localhost";
}

TEST(HttpClient, ServerNamesWithinTheAuthoritiesConstraints) {
  const testing::ScratchDir scratch;
  const fs::path& dir = scratch.dir();
  struct Authority {
    const char* name;
    std::string extensions;
  } authorities[] = {
      {"open", ""},
      {"good", "nameConstraints=critical,permitted;DNS:good.example,permitted;IP:127.0.0.0/255.0.0.0,"
               "excluded;DNS:bad.good.example"},
      {"elsewhere", "nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0"},
      {"at-bound", manySubtrees(static_cast<int>(kMaxNameSubtrees))},
      {"past-bound", manySubtrees(static_cast<int>(kMaxNameSubtrees) + 1)},
  };
  {
    std::ofstream all(dir / "authorities.pem");
    for (const Authority& a : authorities) {
      ASSERT_TRUE(makeAuthority(dir, a.name, "p256", a.extensions));
      all << std::ifstream(dir / (std::string(a.name) + ".pem")).rdbuf();
    }
  }
  // The file holds name-constrained authorities among others: all are read.
  Result<std::vector<ExtraAuthority>> extra = loadCAFile((dir / "authorities.pem").string());
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->size(), std::size(authorities));
  Result<std::shared_ptr<CurlHttpClient>> client =
      NewCurlHttpClient({std::chrono::seconds(20), (dir / "authorities.pem").string()}, SystemTrust{});
  ASSERT_TRUE(client) << client.error().text();
  // Every name leads to the loopback: a server is reached by the name its
  // certificate gives.
  (*client)->connectAllTo("127.0.0.1");

  struct Case {
    const char* name;
    const char* authority;
    const char* cn;
    const char* san;   // "" for none
    const char* host;  // what the client connects to
    const char* refusal;  // in the error; "" when accepted
  } cases[] = {
      {"unconstrained", "open", "other", "DNS:localhost", "localhost", ""},
      {"subject name only", "open", "localhost", "", "localhost", "hostname mismatch"},
      {"outside the permitted subtree", "good", "localhost", "DNS:localhost", "localhost", "name constraints"},
      {"below the permitted name", "good", "a.good.example", "DNS:a.good.example", "a.good.example", ""},
      {"the permitted name itself", "good", "good.example", "DNS:good.example", "good.example", ""},
      {"a name that only ends alike", "good", "notgood.example", "DNS:notgood.example", "notgood.example",
       "name constraints"},
      {"one of the names outside", "good", "a.good.example", "DNS:a.good.example,DNS:localhost", "a.good.example",
       "name constraints"},
      {"in the excluded subtree", "good", "x.bad.good.example", "DNS:x.bad.good.example", "x.bad.good.example",
       "name constraints"},
      {"a wildcard over the excluded subtree", "good", "w.good.example", "DNS:*.good.example", "w.good.example",
       "name constraints"},
      {"address in the permitted range", "good", "ip", "IP:127.0.0.1", "127.0.0.1", ""},
      {"address outside the permitted range", "elsewhere", "ip", "IP:127.0.0.1", "127.0.0.1", "name constraints"},
      {"a name where only addresses are constrained", "elsewhere", "localhost", "DNS:localhost", "localhost", ""},
      {"as many subtrees as read", "at-bound", "localhost", "DNS:localhost", "localhost", ""},
      {"one subtree more", "past-bound", "localhost", "DNS:localhost", "localhost", "name constraints"},
  };
  int leaf = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "leaf" + std::to_string(++leaf);
    ASSERT_TRUE(makeLeaf(dir, name, "p256", c.authority, c.cn, c.san));
    OpenSslServer server(dir, name, {});
    ASSERT_GT(server.port(), 0);
    HttpRequest get;
    get.method = "GET";
    get.url = "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/";
    get.bodyLimit = 64 * 1024;
    Result<HttpResponse> r = (*client)->Do(Context::background(), get);
    const Error e = r ? r->bodyError : r.error();
    if (*c.refusal == '\0') {
      EXPECT_FALSE(e) << e.text();
    } else {
      ASSERT_TRUE(e);
      EXPECT_NE(e.text().find(": certificat refusé : "), std::string::npos) << e.text();
      EXPECT_NE(e.text().find(c.refusal), std::string::npos) << e.text();
    }
  }
}

}  // namespace
}  // namespace korvid::platform

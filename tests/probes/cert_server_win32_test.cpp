// The certificate reading (Schannel) and the probe against real TLS servers on
// the host side of Wine; tests/wine/cert_servers.sh starts them and names them
// in the environment. Skipped when run without them (the plain unit run).
#include <cstdlib>

#include "probes/cert_server_cases.h"

namespace korvid::testing {
namespace {

std::string env(const std::string& name) {
  const char* v = std::getenv(("KORVID_TEST_CERT_" + name).c_str());
  return v ? v : "";
}

#define NEED_SERVERS()                                                        \
  if (env("CLOSED_PORT").empty()) GTEST_SKIP() << "run by tests/wine/cert_servers.sh"

TEST(CertServer, SelfSignedAndExpiredCertificatesAreRead) {
  NEED_SERVERS();
  for (const char* name : {"SELF", "EXPIRED"}) {
    SCOPED_TRACE(name);
    std::string n = name;
    int port = std::atoi(env(n + "_PORT").c_str());
    ExpectedCertificate want{env(n + "_THUMBPRINT"), env(n + "_SUBJECT")};
    ASSERT_EQ(want.thumbprint.size(), 40u);
    expectReadsCertificate(port, want);
    expectProbeTakesReference(port, want);
  }
}

TEST(CertServer, SilentServerEndsAtTheDialLimit) {
  NEED_SERVERS();
  expectSilentServerEndsAtTheLimit(std::atoi(env("SILENT_PORT").c_str()));
}

TEST(CertServer, ClosedPortLeavesTheMemory) {
  NEED_SERVERS();
  expectClosedPortLeavesTheMemory(std::atoi(env("CLOSED_PORT").c_str()));
}

}  // namespace
}  // namespace korvid::testing

// The certificate reading and the probe against real TLS servers on loopback,
// run by OpenSSL on threads of this process; `openssl x509` says what the
// certificates' facts are.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "probes/cert_server_cases.h"

namespace korvid::testing {
namespace {

// A throwaway self-signed certificate, valid over [from, to] seconds from now.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pemPath;

  TestCertificate(const ScratchDir& dir, const std::string& name, long from, long to) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), to);
    X509_set_pubkey(cert, key);
    X509_NAME* n = X509_get_subject_name(cert);
    auto add = [n](const char* field, const std::string& value) {
      X509_NAME_add_entry_by_txt(n, field, MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    };
    add("C", "FR");
    add("ST", "Rhone");
    add("O", "Sauvegardes, Inc.");
    add("OU", " #nuit+jour ");
    add("CN", name);
    X509_set_issuer_name(cert, n);
    X509_sign(cert, key, EVP_sha256());
    pemPath = dir.path(name + ".pem");
    FILE* f = std::fopen(pemPath.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  // What the openssl command line prints for it.
  ExpectedCertificate expected() const {
    auto run = [&](const std::string& args) {
      std::string out;
      FILE* p = ::popen(("openssl x509 -noout -in '" + pemPath + "' " + args).c_str(), "r");
      char buf[512];
      while (p && std::fgets(buf, sizeof buf, p)) out += buf;
      if (p) ::pclose(p);
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out.substr(out.find('=') + 1);
    };
    std::string fp;
    for (char c : run("-fingerprint -sha1"))
      if (c != ':') fp += c;
    return {fp, run("-subject -nameopt RFC2253")};
  }
};

// Listens on 127.0.0.1 (a port the system picks) until destroyed. With a
// certificate it completes handshakes; without, it takes connections and never
// answers.
class TestServer {
 public:
  explicit TestServer(const TestCertificate* cert = nullptr) {
    // The client hangs up once it has the certificate, and OpenSSL writes to
    // sockets without MSG_NOSIGNAL: the server's late writes must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (cert) {
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(tls_, cert->cert);
      SSL_CTX_use_PrivateKey(tls_, cert->key);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
    SSL_CTX_free(tls_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (!tls_) {
        held_.push_back(c);
        continue;
      }
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* s = SSL_new(tls_);
      SSL_set_fd(s, c);
      if (SSL_accept(s) == 1) SSL_shutdown(s);
      SSL_free(s);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

constexpr long kDay = 24 * 3600;

TEST(CertServer, SelfSignedAndExpiredCertificatesAreRead) {
  ScratchDir dir;
  TestCertificate selfSigned(dir, "veeam.local", -kDay, 365 * kDay);
  TestCertificate expired(dir, "expired.local", -30 * kDay, -kDay);
  for (const TestCertificate* c : {&selfSigned, &expired}) {
    SCOPED_TRACE(c->pemPath);
    ExpectedCertificate want = c->expected();
    ASSERT_EQ(want.thumbprint.size(), 40u);
    TestServer server(c);
    expectReadsCertificate(server.port(), want);
    expectProbeTakesReference(server.port(), want);
  }
  // The subject's special characters, as both sides escape them.
  EXPECT_EQ(selfSigned.expected().subject,
            "CN=veeam.local,OU=\\ #nuit\\+jour\\ ,O=Sauvegardes\\, Inc.,ST=Rhone,C=FR");
}

TEST(CertServer, SilentServerEndsAtTheDialLimit) {
  TestServer silent;
  expectSilentServerEndsAtTheLimit(silent.port());
}

TEST(CertServer, ClosedPortLeavesTheMemory) {
  int port;
  {
    TestServer gone;  // a port that was just in use and no longer is
    port = gone.port();
  }
  expectClosedPortLeavesTheMemory(port);
}

}  // namespace
}  // namespace korvid::testing

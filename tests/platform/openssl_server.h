// Test support for the TLS client: certificates made by the openssl command,
// and a real `openssl s_server -www` process to talk to, which answers a GET
// with a page of its own.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvid::testing {

// Runs a shell command quietly; false, with a test failure naming it, when it fails.
inline bool shell(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Makes dir/<name>-key.pem of kind "rsa", "rsa-pss", "p256" or "p384".
inline bool makeKey(const std::filesystem::path& dir, const std::string& name, const std::string& kind) {
  const std::string out = quoted(dir / (name + "-key.pem"));
  if (kind == "rsa" || kind == "rsa-pss")
    return shell("openssl genpkey -algorithm " + kind + " -pkeyopt rsa_keygen_bits:2048 -out " + out);
  return shell("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:" +
               std::string(kind == "p384" ? "secp384r1" : "prime256v1") + " -out " + out);
}

// A self-signed authority dir/<name>.pem with its key dir/<name>-key.pem;
// extra: more extension lines, such as "nameConstraints=...".
inline bool makeAuthority(const std::filesystem::path& dir, const std::string& name, const std::string& kind,
                          const std::string& extra = "") {
  if (!makeKey(dir, name, kind)) return false;
  const std::filesystem::path conf = dir / (name + ".cnf");
  std::ofstream(conf) << "[req]\ndistinguished_name=dn\nx509_extensions=v3\nprompt=no\n[dn]\nCN=" << name
                      << " test authority\n[v3]\nbasicConstraints=critical,CA:TRUE\n"
                         "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
                      << extra << "\n";
  return shell("openssl req -new -x509 -days 2 -config " + quoted(conf) + " -key " +
               quoted(dir / (name + "-key.pem")) + " -out " + quoted(dir / (name + ".pem")));
}

// A server certificate dir/<name>.pem (key dir/<name>-key.pem) issued by the
// authority dir/<ca>.pem; san: the subjectAltName value, "" for none;
// signOptions: how the authority signs, such as RSA-PSS padding.
inline bool makeLeaf(const std::filesystem::path& dir, const std::string& name, const std::string& kind,
                     const std::string& ca, const std::string& cn, const std::string& san,
                     const std::string& signOptions = "") {
  if (!makeKey(dir, name, kind)) return false;
  const std::filesystem::path ext = dir / (name + ".ext");
  std::ofstream(ext) << "[v3]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                     << (san.empty() ? "" : "subjectAltName=" + san + "\n");
  const std::filesystem::path csr = dir / (name + ".csr");
  static int serial = 1000;
  return shell("openssl req -new -subj '/CN=" + cn + "' -key " + quoted(dir / (name + "-key.pem")) + " -out " +
               quoted(csr)) &&
         shell("openssl x509 -req -days 2 -set_serial " + std::to_string(++serial) + " -in " + quoted(csr) +
               " -CA " + quoted(dir / (ca + ".pem")) + " -CAkey " + quoted(dir / (ca + "-key.pem")) + " -extfile " +
               quoted(ext) + " -extensions v3 " + signOptions + " -out " + quoted(dir / (name + ".pem")));
}

// `openssl s_server -www` on a free loopback port, serving dir/<name>.pem;
// args: more of its options (a protocol version). Stopped when destroyed.
class OpenSslServer {
 public:
  OpenSslServer(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    const std::string cert = (dir / (name + ".pem")).string(), key = (dir / (name + "-key.pem")).string();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-www",
                                     "-cert", cert, "-key", key};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // Its complaints about the handshakes a test means to fail.
      if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp("openssl", raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // It names its port on a line "ACCEPT 127.0.0.1:<port>".
    std::string said;
    char buf[256];
    for (int waited = 0; port_ == 0 && waited < 100; ++waited) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
      if (size_t at = said.find("ACCEPT 127.0.0.1:"); at != std::string::npos && said.find('\n', at) != std::string::npos)
        port_ = std::atoi(said.c_str() + at + 17);
    }
    out_ = out[0];
    if (port_ == 0) ADD_FAILURE() << "openssl s_server did not start: " << said;
  }
  ~OpenSslServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace korvid::testing

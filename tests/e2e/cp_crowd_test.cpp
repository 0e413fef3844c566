// korvid-cp under a crowd that should cost it nothing: ten thousand
// connections that never send a byte and hundreds of TLS handshakes that never
// finish, from many addresses, while a real agent enrols and reports as usual.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/temp_dir.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFleetKey = "KST-crowd-e2e";
constexpr const char* kAdmin = "crowd-e2e-admin";
constexpr size_t kIdle = 10'000;
constexpr size_t kSlowHandshakes = 500;
// Spread over many addresses, each well under the server's share per address.
constexpr size_t kPerAddress = 50;

// The first flight of a real TLS client, to be sent a byte at a time.
std::string clientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(std::max(n, 0L)));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// Connections that hold a slot and do nothing useful with it. Whatever the
// server closes is opened again from the same address, so that the pressure
// lasts as long as the crowd does.
class Crowd {
 public:
  Crowd(int port, std::string hello) : port_(port), hello_(std::move(hello)) {}
  ~Crowd() {
    stop();
    for (Member& m : members_)
      if (m.fd >= 0) ::close(m.fd);
  }

  bool add(const std::string& from, bool trickles) {
    members_.push_back({-1, from, 0, trickles});
    return connect(members_.back());
  }

  void start() {
    loop_ = std::thread([this] {
      while (!stopping_) {
        round();
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  void stop() {
    stopping_ = true;
    if (loop_.joinable()) loop_.join();
  }

  // Connections the server ended, counted once opened again.
  size_t reopened() const { return reopened_; }
  size_t size() const { return members_.size(); }

 private:
  struct Member {
    int fd;
    std::string from;
    size_t sent;  // of the hello, for a trickling member
    bool trickles;
  };

  bool connect(Member& m) {
    m.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m.sent = 0;
    int yes = 1;
    // The port is picked at connect, per destination: many sources, one port range.
    ::setsockopt(m.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    ::inet_pton(AF_INET, m.from.c_str(), &src.sin_addr);
    dst.sin_port = htons(static_cast<uint16_t>(port_));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m.fd >= 0 && ::bind(m.fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
           ::connect(m.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }

  void round() {
    std::vector<pollfd> fds;
    fds.reserve(members_.size());
    for (const Member& m : members_) fds.push_back({m.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 0) <= 0) return trickle();
    size_t again = 0;
    for (size_t i = 0; i < members_.size() && again < 1000; ++i) {
      if (!fds[i].revents) continue;
      ::close(members_[i].fd);
      connect(members_[i]);
      ++again;
    }
    reopened_ += again;
    trickle();
  }

  void trickle() {
    for (Member& m : members_)
      if (m.trickles && m.sent < hello_.size() &&
          ::send(m.fd, hello_.data() + m.sent, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
        ++m.sent;
  }

  int port_;
  std::string hello_;
  std::vector<Member> members_;
  std::thread loop_;
  std::atomic<bool> stopping_ = false;
  std::atomic<size_t> reopened_ = 0;
};

// 127.<net>.x.y, kPerAddress connections to each.
std::string addressFor(int net, size_t i) {
  const size_t group = i / kPerAddress;
  return "127." + std::to_string(net) + "." + std::to_string(group / 250) + "." + std::to_string(group % 250 + 1);
}

TEST(ControlPlaneCrowd, IdleSocketsAndStalledHandshakesDoNotKeepTheAgentOut) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, kIdle + kSlowHandshakes + 512) << "the crowd needs this many open files";

  TempDir dir;
  std::filesystem::create_directories(dir / "answers");
  auto started = ControlPlaneServer::Start(
      dir.path(), {"-fleet-key", std::string("e2e=") + kFleetKey, "-admin-token", kAdmin, "-answers", dir / "answers"});
  ASSERT_TRUE(started) << started.error().text();
  std::unique_ptr<ControlPlaneServer> cp = std::move(*started);

  Crowd crowd(cp->port(), clientHello());
  const auto crowdSince = Clock::now();
  for (size_t i = 0; i < kIdle; ++i) ASSERT_TRUE(crowd.add(addressFor(1, i), false)) << "idle connection " << i;
  for (size_t i = 0; i < kSlowHandshakes; ++i)
    ASSERT_TRUE(crowd.add(addressFor(2, i), i % 2 == 1)) << "slow handshake " << i;
  crowd.start();
  std::cerr << "crowd of " << crowd.size() << " opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - crowdSince).count() << " ms\n";

  // An operator's request, served within a second at every step.
  httplib::SSLClient admin("127.0.0.1", cp->port());
  admin.set_ca_cert_path(cp->certPath().c_str());
  admin.enable_server_certificate_verification(true);
  admin.set_connection_timeout(1s);
  admin.set_read_timeout(1s);
  admin.set_write_timeout(1s);
  const auto asked = Clock::now();
  auto r = admin.Get("/api/v1/machines", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(r) << httplib::to_string(r.error()) << "\nkorvid-cp log:\n" << cp->log();
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(Clock::now() - asked, 1s);

  // The agent enrols and sends its signed report while the crowd holds on.
  const std::string agentErr = dir / "korvid.log";
  auto agent = ChildProcess::Start({"/usr/bin/env", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "http_proxy", "-u",
                                    "HTTP_PROXY", "-u", "all_proxy", "-u", "ALL_PROXY",
                                    "ProgramData=" + (dir / "ProgramData"), "KORVID_EXTRA_CA=" + cp->certPath(),
                                    KORVID_AGENT_PATH, "-key", kFleetKey, "-url", cp->reportUrl(), "-identity",
                                    dir / "agent/identity", "-once"},
                                   agentErr);
  ASSERT_TRUE(agent) << agent.error().text();
  const auto agentSince = Clock::now();
  std::vector<std::string> out;
  while (auto line = (*agent)->readLine(30s)) out.push_back(*line);
  const std::optional<int> code = (*agent)->waitExit(30s);
  const auto agentTook = Clock::now() - agentSince;
  std::cerr << "agent's run took " << std::chrono::duration_cast<std::chrono::milliseconds>(agentTook).count()
            << " ms\n";
  EXPECT_EQ(code, 0) << readFile(agentErr);
  ASSERT_EQ(out.size(), 1u) << readFile(agentErr);
  EXPECT_EQ(out[0].rfind("rapport envoyé : ", 0), 0u) << out[0];
  EXPECT_LT(agentTook, 30s);

  r = admin.Get("/api/v1/machines", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(nlohmann::json::parse(r->body).at("machines").size(), 1u) << r->body;

  // The crowd's connections were ended by the server's short head deadline,
  // not held for the request's.
  const auto until = Clock::now() + 20s;
  while (crowd.reopened() < kIdle / 2 && Clock::now() < until) std::this_thread::sleep_for(200ms);
  EXPECT_GE(crowd.reopened(), kIdle / 2);
  crowd.stop();
  EXPECT_EQ(cp->process().stop(), 0) << cp->log().substr(0, 4000);
}

}  // namespace
}  // namespace korvid::e2e

// korvid-cp's transport with real sockets on loopback: who is let in, who
// gives way when every slot is taken, and how long a head may take. The
// fleet's own exchanges go through tests/e2e against the real executable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server.h"

namespace korvid::cp {
namespace {

using namespace std::chrono_literals;

// A client socket from a loopback address of the test's choosing.
class Peer {
 public:
  Peer(const char* from, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0)
      ADD_FAILURE() << "cannot connect from " << from;
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }

  // What arrives within `within`, and whether the server closed the
  // connection (an end or a reset) by then.
  struct Received {
    std::string data;
    bool closed = false;
  };
  Received read(std::chrono::milliseconds within, const std::string& until = "") {
    Received r;
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        r.closed = true;
        return r;
      }
      r.data.append(buf, static_cast<size_t>(n));
      if (!until.empty() && r.data.find(until) != std::string::npos) return r;
    }
  }

 private:
  int fd_ = -1;
};

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: cp\r\n\r\n";

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    auto s = Server::New("", "", limits);
    ASSERT_TRUE(s) << s.error().text();
    server = std::move(*s);
    server->route("GET", "/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    server->route("GET", "/who", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("pong from " + req.remote_addr + ";", "text/plain");
    });
    auto port = server->bind("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().text();
    this->port = *port;
    loop = std::thread([this] { server->listen(); });
  }

  void TearDown() override {
    if (!server) return;
    server->stop();
    loop.join();
  }

  // A full exchange; true when "pong" came back.
  bool served(Peer& p, const std::string& request = kPing) {
    return p.send(request) && p.read(5s, "pong").data.find("HTTP/1.1 200 ") == 0;
  }

  std::unique_ptr<Server> server;
  std::thread loop;
  int port = 0;
};

ServerLimits roomy() {
  ServerLimits l;
  l.headDeadline = 30s;
  l.requestDeadline = 30s;
  return l;
}

TEST_F(ServerTest, AnAddressPastItsShareIsTurnedAwayOthersAreServed) {
  ServerLimits l = roomy();
  l.maxClientsPerAddress = 2;
  start(l);
  Peer a1("127.0.0.1", port), a2("127.0.0.1", port);
  ASSERT_TRUE(served(a1));
  Peer a3("127.0.0.1", port);
  EXPECT_TRUE(a3.read(5s).closed) << "a third connection from one address";
  Peer b("127.0.0.2", port);
  EXPECT_TRUE(served(b));
  // The two held ones are untouched.
  EXPECT_FALSE(a2.read(300ms).closed);
  EXPECT_TRUE(served(a1));
}

// A PROXY header (version 2) naming an IPv4 client, or the balancer's own
// connection (LOCAL) when client is empty.
std::string proxyHeader(const std::string& client) {
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  if (client.empty()) return h + std::string("\x20\x00\x00\x00", 4);
  h += std::string("\x21\x11\x00\x0c", 4);
  unsigned char src[4], dst[4];
  ::inet_pton(AF_INET, client.c_str(), src);
  ::inet_pton(AF_INET, "127.0.0.1", dst);
  h.append(reinterpret_cast<char*>(src), 4).append(reinterpret_cast<char*>(dst), 4);
  return h + std::string("\xc3\x50\x20\xfb", 4);  // ports 50000 and 8443
}

const std::string kWho = "GET /who HTTP/1.1\r\nHost: cp\r\n\r\n";

// What a connection's exchange answered with as its peer's address; "closed"
// when the server closed it first.
std::string whoAnswers(Peer& p, const std::string& prologue) {
  if (!p.send(prologue + kWho)) return "closed";
  auto r = p.read(5s, ";");
  const size_t at = r.data.find("pong from ");
  if (at == std::string::npos) return r.closed ? "closed" : r.data.substr(0, 12);
  return r.data.substr(at + 10, r.data.find(';', at) - at - 10);
}

TEST_F(ServerTest, ABalancerNamesItsClientsAndEachCountsForItself) {
  ServerLimits l = roomy();
  l.maxClientsPerAddress = 2;
  l.balancers = {"127.0.0.1"};
  start(l);
  Peer c1("127.0.0.1", port), c2("127.0.0.1", port), d1("127.0.0.1", port), own("127.0.0.1", port);
  // Past the balancer's own share: the bound is each client's.
  EXPECT_EQ(whoAnswers(c1, proxyHeader("203.0.113.7")), "203.0.113.7");
  EXPECT_EQ(whoAnswers(c2, proxyHeader("203.0.113.7")), "203.0.113.7");
  EXPECT_EQ(whoAnswers(d1, proxyHeader("203.0.113.8")), "203.0.113.8");
  EXPECT_EQ(whoAnswers(own, proxyHeader("")), "127.0.0.1") << "a health check keeps the balancer's address";
  Peer c3("127.0.0.1", port);
  EXPECT_EQ(whoAnswers(c3, proxyHeader("203.0.113.7")), "closed") << "a third connection of one client";
  // From the balancer, a connection must name its client; from anyone else, a header is not believed.
  Peer bare("127.0.0.1", port);
  EXPECT_EQ(whoAnswers(bare, ""), "closed");
  std::string broken = proxyHeader("203.0.113.9");
  broken[12] = 0x11;  // another version
  Peer odd("127.0.0.1", port);
  EXPECT_EQ(whoAnswers(odd, broken), "closed");
  Peer other("127.0.0.2", port);
  EXPECT_NE(whoAnswers(other, proxyHeader("203.0.113.9")), "203.0.113.9");
  Peer plain("127.0.0.2", port);
  EXPECT_EQ(whoAnswers(plain, ""), "127.0.0.2");
}

TEST_F(ServerTest, WhenFullANewcomerIsServedInPlaceOfAnIdleConnection) {
  struct Case {
    const char* name;
    int kept;    // answered and waiting for their next request, oldest first
    int silent;  // connected, nothing sent, oldest first
    int closed;  // the one that must give way: an index in kept then silent
  } cases[] = {
      {"a kept connection before any silent one", 1, 2, 0},
      {"the longest waiting of the kept", 2, 1, 0},
      {"the oldest silent when none is kept", 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    server.reset();
    ServerLimits l = roomy();
    l.maxClients = 3;
    start(l);
    std::vector<std::unique_ptr<Peer>> held;
    for (int i = 0; i < c.kept; ++i) {
      held.push_back(std::make_unique<Peer>("127.0.0.1", port));
      ASSERT_TRUE(served(*held.back()));
    }
    for (int i = 0; i < c.silent; ++i) held.push_back(std::make_unique<Peer>("127.0.0.1", port));
    // The server files a connection as kept once its answer's write completed,
    // which can come after the client read the answer: let it settle.
    std::this_thread::sleep_for(500ms);
    Peer newcomer("127.0.0.3", port);
    EXPECT_TRUE(served(newcomer));
    for (size_t i = 0; i < held.size(); ++i) {
      const bool closed = held[i]->read(i == static_cast<size_t>(c.closed) ? 5000ms : 300ms).closed;
      EXPECT_EQ(closed, i == static_cast<size_t>(c.closed)) << "connection " << i;
    }
  }
}

TEST_F(ServerTest, ConnectionsAtWorkAreNeverPushedOut) {
  ServerLimits l = roomy();
  l.maxClients = 1;
  start(l);
  Peer slow("127.0.0.1", port);
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\n"));  // a head on its way
  std::this_thread::sleep_for(200ms);
  Peer newcomer("127.0.0.2", port);
  EXPECT_TRUE(newcomer.read(5s).closed);
  ASSERT_TRUE(slow.send("Host: cp\r\n\r\n"));
  EXPECT_EQ(slow.read(5s, "pong").data.find("HTTP/1.1 200 "), 0u);
}

TEST_F(ServerTest, TheHeadHasAShortDeadlineFromAccept) {
  ServerLimits l = roomy();
  l.headDeadline = 1s;
  start(l);
  const auto began = std::chrono::steady_clock::now();
  Peer silent("127.0.0.1", port), trickling("127.0.0.1", port);
  std::string answer;
  for (char ch : std::string("GET /ping HTTP/1.1\r\nHost: cp\r\nX-Slow: ")) {
    if (!trickling.send(std::string(1, ch))) break;
    std::this_thread::sleep_for(20ms);
  }
  while (trickling.send("a")) {
    Peer::Received r = trickling.read(100ms);
    answer += r.data;
    if (r.closed || !answer.empty()) break;
  }
  answer += trickling.read(5s).data;
  EXPECT_EQ(answer.find("HTTP/1.1 408 "), 0u) << answer;
  EXPECT_TRUE(silent.read(5s).closed);
  // Well before the request's own deadline of 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // A kept connection's next head has the same short time from its first byte.
  Peer kept("127.0.0.1", port);
  ASSERT_TRUE(served(kept));
  std::this_thread::sleep_for(1500ms);  // idle time does not count
  ASSERT_TRUE(kept.send("GET /ping HTTP/1.1\r\n"));
  Peer::Received r = kept.read(5s);
  EXPECT_EQ(r.data.find("HTTP/1.1 408 "), 0u) << r.data;
}

}  // namespace
}  // namespace korvid::cp

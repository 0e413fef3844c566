/*
 * Runs a real haproxy process in front of the test nodes. Start picks a port, writes the
 * configuration text into the work directory, launches haproxy on it and returns once a TCP
 * connection to that port succeeds. Port choice, configuration and launch are repeated together,
 * because the port is written into the configuration.
 */
#include "e2e/haproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace korvid::e2e {

namespace {

using namespace std::chrono_literals;

constexpr const char* kHaproxyPath = "/usr/sbin/haproxy";

// A port of 127.0.0.1 that nothing listens on now; 0 when none was found.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Zeroed, so sin_port stays 0 and bind lets the kernel choose a port; getsockname then reads
  // back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  // Closed before returning, so that haproxy can bind the port itself.
  close(fd);
  return port;
}

// Connects and closes without sending a byte. Success shows that the port is listening, not that a
// node behind it is healthy.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string haproxyConfig(int port, const std::vector<int>& nodePorts, const std::string& caCert) {
  // Names count from 1: ports {7001, 7002} give node1 on 7001 and node2 on 7002.
  std::string servers;
  for (size_t i = 0; i < nodePorts.size(); ++i)
    servers += "  server node" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(nodePorts[i]) + "\n";
  // The server lines go last because default-server applies only to servers declared after it.
  // Option dontlognull keeps the empty connections made by accepts out of the log.
  return "global\n"
         "  log stderr format raw local0 info\n"
         "  maxconn 4096\n"
         "defaults\n"
         "  mode tcp\n"
         "  log global\n"
         "  option tcplog\n"
         "  option dontlognull\n"
         // A refused connection is tried again at once, on another node.
         "  retries 3\n"
         "  option redispatch 1\n"
         "  timeout connect 200ms\n"
         "  timeout client 60s\n"
         "  timeout server 60s\n"
         "frontend agents\n"
         "  bind 127.0.0.1:" + std::to_string(port) + "\n"
         "  default_backend nodes\n"
         "backend nodes\n"
         "  balance roundrobin\n"
         "  option httpchk GET /health\n"
         "  http-check expect status 200\n"
         // From an address of its own, naming each client in a PROXY header
         // (the checks too, which name none).
         "  default-server check check-ssl verify required ca-file " + caCert +
         " inter 200ms fall 2 rise 2 send-proxy-v2 check-send-proxy source " + kHaproxySource + "\n" + servers;
}

Result<std::unique_ptr<Haproxy>> Haproxy::Start(const std::string& workDir, const std::vector<int>& nodePorts,
                                                const std::string& caCert) {
  if (access(kHaproxyPath, X_OK) != 0)
    return Error::New(std::string("no haproxy at ") + kHaproxyPath + " (apt-get install haproxy)");
  auto proxy = std::unique_ptr<Haproxy>(new Haproxy());
  const auto dir = std::filesystem::path(workDir);
  proxy->logPath_ = (dir / "haproxy.log").string();
  // Another process may take the port between the look and haproxy's bind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    proxy->port_ = freePort();
    if (proxy->port_ == 0) return Error::New("no free port for haproxy");
    const std::string config = (dir / "haproxy.cfg").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // haproxy reads it.
    std::ofstream(config) << haproxyConfig(proxy->port_, nodePorts, caCert);
    // With -db haproxy stays in the foreground, so the child held here is haproxy itself.
    auto child = ChildProcess::Start({kHaproxyPath, "-db", "-f", config}, proxy->logPath_);
    if (!child) return child.error();
    proxy->child_ = std::move(*child);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (accepts(proxy->port_)) return proxy;
      // Also the pause between two probes. An early exit, as when the port was taken, goes
      // straight to the next attempt instead of using up the 10 s.
      if (proxy->child_->waitExit(50ms)) break;
    }
    // Reached after an exit or a timeout, before the next attempt replaces child_.
    proxy->child_->stop();
  }
  return Error::New("haproxy did not start; its log:\n" + proxy->log());
}

}  // namespace korvid::e2e

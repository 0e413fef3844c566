// The agent stopped while its first exchange with the control plane waits: the
// exchange ends with the stop, and no failure is logged for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "agent/loop.h"
#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

using namespace std::chrono_literals;

// A control plane that takes connections and never answers. The first
// connection calls onFirst; connections stay open until the server is gone.
class SilentServer {
 public:
  explicit SilentServer(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : conns_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  bool contacted() const { return contacted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      conns_.push_back(c);
      if (!contacted_.exchange(true)) onFirst_();
    }
  }

  std::function<void()> onFirst_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> contacted_{false};
  std::vector<int> conns_;
  std::thread thread_;
};

TEST(LoopStop, StopDuringTheFirstExchangeLogsNoError) {
  korvid::testing::ScratchDir dir;
  ContextPtr ctx = Context::withCancel(Context::background());
  // The service stops as the agent waits for the control plane's answer.
  SilentServer server([ctx] { ctx->cancel(); });
  ASSERT_NE(server.port(), 0);

  options opts;
  opts.key = "fleet-key";
  opts.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/report";
  opts.interval = 60s;
  opts.identity = dir.path("identity");
  opts.cfg.ProbeTimeout = 2s;
  auto sink = std::make_shared<MemorySink>();

  const auto started = std::chrono::steady_clock::now();
  Error e = run(ctx, Logger(sink), opts);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(server.contacted());
  for (const auto& r : sink->records())
    EXPECT_NE(r.level, Level::Error) << r.msg;
}

}  // namespace
}  // namespace korvid::agent

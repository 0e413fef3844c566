// A TCP connection opened within an exchange's waits: the name looked up on a
// helper thread that the exchange leaves behind when it ends first, each
// address tried in turn, the socket non-blocking.
#pragma once

#include <netdb.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/net/exchange_wait_host.h"

namespace korvid::platform {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The name look-ups of one client. A look-up that its exchange gave up on goes
// on to its end on its own thread; a resolver that never answers would cost a
// thread per report, so past kMaxPending look-ups still running, a new one is
// refused at once until one of them ends.
class NameLookups {
 public:
  static constexpr int kMaxPending = 4;
  // getaddrinfo's signature; tests give a resolver that takes its time.
  using Resolver = std::function<int(const char*, const char*, const addrinfo*, addrinfo**)>;

  explicit NameLookups(Resolver resolver = ::getaddrinfo)
      : state_(std::make_shared<State>(std::move(resolver))) {}

  struct State {
    explicit State(Resolver r) : resolve(std::move(r)) {}
    const Resolver resolve;
    std::atomic<int> pending{0};
  };
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;  // shared with the look-ups' threads
};

// Connects to host:port (a name or a numeric address, IPv6 without brackets).
// Errors read "connexion à host:port : <cause>".
Result<Socket> dialTcp(const std::string& host, int port, ExchangeWait& wait, const NameLookups& lookups);

}  // namespace korvid::platform

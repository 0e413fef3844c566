// A TCP connection opened within an exchange's waits: the name looked up on a
// helper thread that the exchange leaves behind when it ends first, each
// address tried in turn, the socket non-blocking.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/host/exchange_wait.h"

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

// Connects to host:port (a name or a numeric address, IPv6 without brackets).
// Errors read "connexion à host:port : <cause>".
Result<Socket> dialTcp(const std::string& host, int port, ExchangeWait& wait);

}  // namespace korvid::platform

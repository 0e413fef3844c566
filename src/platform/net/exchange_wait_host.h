// The waits of one HTTP exchange: every one ends with the exchange's context
// and at its overall time limit. A descriptor that the context's end makes
// readable is polled beside the socket, so that a cancellation ends a wait at
// once rather than at its next look.
#pragma once

#include <poll.h>

#include <memory>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "platform/http/http.h"

namespace korvid::platform {

// An eventfd: signal() makes it readable until it is drained.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal();

 private:
  int fd_;
};

class ExchangeWait {
 public:
  // limit: the whole exchange's, from now.
  ExchangeWait(const ContextPtr& ctx, Duration limit);
  explicit ExchangeWait(const ExchangeTime& time);
  ExchangeWait(const ExchangeWait&) = delete;
  ExchangeWait& operator=(const ExchangeWait&) = delete;

  // Waits until fd has one of events (or an error or hang-up, which the next
  // read or write tells); the reason instead when the exchange ends first.
  Error ready(int fd, short events);
  // The reason the exchange is over, or none while it may go on.
  Error over();

 private:
  ExchangeTime time_;
  std::shared_ptr<WakeFd> wake_;  // the context's callback may outlive the exchange
  std::shared_ptr<void> watch_;
};

}  // namespace korvid::platform

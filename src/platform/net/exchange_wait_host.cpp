#include "platform/net/exchange_wait_host.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvid::platform {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::signal() {
  const uint64_t one = 1;
  // Full only after 2^64-2 signals nobody drained: readable either way.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

ExchangeWait::ExchangeWait(const ContextPtr& ctx, Duration limit) : ExchangeWait(ExchangeTime(ctx, limit)) {}

ExchangeWait::ExchangeWait(const ExchangeTime& time) : time_(time), wake_(std::make_shared<WakeFd>()) {
  if (wake_->ok()) {
    watch_ = time_.ctx->onDone([weak = std::weak_ptr<WakeFd>(wake_)] {
      if (auto w = weak.lock()) w->signal();
    });
  }
}

Error ExchangeWait::over() { return time_.over(); }

Error ExchangeWait::ready(int fd, short events) {
  for (;;) {
    if (Error e = over()) return e;
    SteadyTime until = time_.limitAt;
    if (std::optional<SteadyTime> ctxAt = time_.ctx->deadline()) until = std::min(until, *ctxAt);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 3600 * 1000));
    pollfd p[2] = {{fd, events, 0}, {wake_->fd(), POLLIN, 0}};
    // Without a wake descriptor the wait is sliced, so that cancellation is
    // still seen soon.
    const int n = wake_->ok() ? ::poll(p, 2, ms) : ::poll(p, 1, std::min(ms, 20));
    if (n < 0 && errno != EINTR) return Error::New(std::string("poll : ") + std::strerror(errno));
    if (n > 0 && p[0].revents != 0) return {};
  }
}

}  // namespace korvid::platform

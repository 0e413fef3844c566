#include "platform/process/signal_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace korvid::platform {

namespace {

// A signal handler can reach only global state: the write end of the running
// watch's pipe, which the watcher thread reads.
std::atomic<int> gWakeFd{-1};

constexpr char kSignalled = 1;
constexpr char kStop = 0;

void onSignalHandler(int) {
  int saved = errno;
  int fd = gWakeFd.load();
  if (fd >= 0) {
    char b = kSignalled;
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

struct SignalWatch::Impl {
  int fds[2] = {-1, -1};
  struct sigaction oldInt {}, oldTerm {};
  std::thread watcher;
};

SignalWatch::SignalWatch(std::function<void()> onSignal) : impl_(std::make_unique<Impl>()) {
  // Without a pipe the default handling stays: an interrupt ends the process.
  if (pipe2(impl_->fds, O_CLOEXEC) != 0) return;
  gWakeFd.store(impl_->fds[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &impl_->oldInt);
  sigaction(SIGTERM, &sa, &impl_->oldTerm);
  impl_->watcher = std::thread([fd = impl_->fds[0], cb = std::move(onSignal)] {
    for (;;) {
      char b;
      ssize_t n = read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || b == kStop) return;
      if (cb) cb();
    }
  });
}

SignalWatch::~SignalWatch() {
  if (!impl_->watcher.joinable()) return;
  sigaction(SIGINT, &impl_->oldInt, nullptr);
  sigaction(SIGTERM, &impl_->oldTerm, nullptr);
  gWakeFd.store(-1);
  char b = kStop;
  while (write(impl_->fds[1], &b, 1) < 0 && errno == EINTR) {
  }
  impl_->watcher.join();
  close(impl_->fds[0]);
  close(impl_->fds[1]);
}

}  // namespace korvid::platform

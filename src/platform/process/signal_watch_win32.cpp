#include <windows.h>

#include <mutex>

#include "platform/process/signal_watch.h"

namespace korvid::platform {

namespace {

// The console control handler is a plain function that Windows calls on a
// thread of its own; the running watch's callback is all it can reach.
std::mutex gMu;
std::function<void()> gOnSignal;

BOOL WINAPI onConsoleEvent(DWORD type) {
  bool closing;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      closing = false;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      closing = true;
      break;
    default:
      return FALSE;
  }
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lock(gMu);
    cb = gOnSignal;
  }
  if (!cb) return FALSE;
  cb();
  // Windows ends the process as soon as this handler returns from a close,
  // logoff or shutdown event: holding it gives the agent its grace period to
  // finish the cycle and flush the state before main returns.
  if (closing) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

struct SignalWatch::Impl {
  bool installed = false;
};

SignalWatch::SignalWatch(std::function<void()> onSignal) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard<std::mutex> lock(gMu);
    gOnSignal = std::move(onSignal);
  }
  impl_->installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

SignalWatch::~SignalWatch() {
  if (impl_->installed) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(gMu);
  gOnSignal = nullptr;
}

}  // namespace korvid::platform

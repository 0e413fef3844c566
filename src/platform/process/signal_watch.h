// Console interrupt (Ctrl+C) and termination requests, turned into a callback so
// that the console run can stop the agent cleanly.
#pragma once

#include <functional>
#include <memory>

namespace korvid::platform {

// While it lives, an interrupt or termination request calls onSignal (possibly
// more than once, on a thread of its own) instead of ending the process; its
// destruction restores the default handling. One watch at a time.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> onSignal);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvid::platform

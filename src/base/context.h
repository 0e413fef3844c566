// Cancellation contexts: cancel, deadline, children, and a wait that ends on
// cancellation. A child is cancelled with its parent; cancelling a child leaves
// the parent alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace korvid {

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context;
class DeadlineTimers;
using ContextPtr = std::shared_ptr<Context>;
using SteadyTime = std::chrono::steady_clock::time_point;

// The monotonic time d from now, held at the latest representable time when the
// sum would not fit (a budget of 2562047h47m is "never", not "already").
SteadyTime deadlineAfter(Duration d);

// cv.wait_until(lock, deadline, pred) for any deadline, however far: the wait is
// made of steps of at most an hour, since some standard libraries turn a far
// monotonic time into a wall-clock one that overflows and return at once.
// Returns pred() at the end.
template <class Pred>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               SteadyTime deadline, Pred pred) {
  while (!pred()) {
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) return pred();
    const auto left = deadline - now;
    cv.wait_for(lock, left < std::chrono::hours(1) ? left : std::chrono::hours(1));
  }
  return true;
}

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never cancelled.
  static ContextPtr background();

  // A child cancelled by calling cancel() (or with the parent).
  static ContextPtr withCancel(const ContextPtr& parent);
  // A child also cancelled once d has passed (or at the parent's earlier deadline).
  static ContextPtr withTimeout(const ContextPtr& parent, Duration d);
  // Like withTimeout, but the process's timer does not watch the deadline: the
  // caller ends the context itself, by bounding its own wait for the work with
  // the deadline and then calling expireIfPast or cancel. For a caller that
  // waits anyway, this saves an entry with the timer and a wake-up of its thread.
  static ContextPtr withTimeoutEndedByCaller(const ContextPtr& parent, Duration d);

  // Ends the context with "context canceled"; later calls do nothing.
  void cancel() { finish(ErrCanceled()); }

  // Ends the context with "context deadline exceeded" when its deadline has
  // passed. For a waiter that bounded its own wait by the deadline and woke
  // before the process's timer did.
  void expireIfPast();

  bool done() const;
  Error err() const;  // no error while running
  std::optional<SteadyTime> deadline() const { return deadline_; }

  // Waits up to d; true when the context ended first.
  bool waitFor(Duration d) const;
  // Waits until the context ends.
  void wait() const;

  // How many deadlines the process's timer is waiting for.
  static size_t armedDeadlines();

  // Runs fn once when the context ends (at once when it already has). The
  // registration ends when the returned handle is destroyed; fn must not block.
  std::shared_ptr<void> onDone(std::function<void()> fn);

  ~Context();

 private:
  friend class DeadlineTimers;
  using TimerKey = std::pair<SteadyTime, uint64_t>;

  Context() = default;
  static ContextPtr make();
  static ContextPtr withDeadline(const ContextPtr& parent, Duration d, bool armTimer);
  void finish(const Error& why);
  void attach(const ContextPtr& child);
  void armTimer(SteadyTime when);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  std::optional<SteadyTime> deadline_;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::function<void()>> callbacks_;
  std::shared_ptr<void> parentLink_;  // our registration with the parent
  std::optional<TimerKey> timerKey_;  // our entry with the process's timer
};

}  // namespace korvid

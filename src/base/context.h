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
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace korvid {

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context;
using ContextPtr = std::shared_ptr<Context>;
using SteadyTime = std::chrono::steady_clock::time_point;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never cancelled.
  static ContextPtr background();

  // A child cancelled by calling cancel() (or with the parent).
  static ContextPtr withCancel(const ContextPtr& parent);
  // A child also cancelled once d has passed (or at the parent's earlier deadline).
  static ContextPtr withTimeout(const ContextPtr& parent, Duration d);

  // Ends the context with "context canceled"; later calls do nothing.
  void cancel() { finish(ErrCanceled()); }

  bool done() const;
  Error err() const;  // no error while running
  std::optional<SteadyTime> deadline() const { return deadline_; }

  // Waits up to d; true when the context ended first.
  bool waitFor(Duration d) const;
  // Waits until the context ends.
  void wait() const;

  // Runs fn once when the context ends (at once when it already has). The
  // registration ends when the returned handle is destroyed; fn must not block.
  std::shared_ptr<void> onDone(std::function<void()> fn);

  ~Context();

 private:
  Context() = default;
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
  std::shared_ptr<struct ContextTimer> timer_;
};

}  // namespace korvid

#include "base/context.h"

#include <system_error>
#include <thread>

namespace korvid {

const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

SteadyTime deadlineAfter(Duration d) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (d <= Duration::zero()) return now;
  const auto left = SteadyTime::max() - now;
  if (std::chrono::duration_cast<Duration>(left) <= d) return SteadyTime::max();
  return now + std::chrono::duration_cast<SteadyTime::duration>(d);
}

// Every deadline of the process waits in one ordered set served by one thread,
// started at the first deadline, so a context with a budget costs an entry, not
// a thread. A context that ends first takes its entry out; the thread holds
// contexts only weakly, so an entry never keeps a context alive.
class DeadlineTimers {
 public:
  using Key = Context::TimerKey;

  static DeadlineTimers& process() {
    // Never destroyed: its thread may still be waiting while the process exits.
    static DeadlineTimers* timers = new DeadlineTimers();
    return *timers;
  }

  Key arm(SteadyTime when, std::weak_ptr<Context> ctx) {
    std::lock_guard lock(mu_);
    Key key{when, nextId_++};
    const bool earliest = entries_.empty() || key < entries_.begin()->first;
    entries_.emplace(key, std::move(ctx));
    if (!started_) start();
    if (earliest) cv_.notify_one();
    return key;
  }

  void disarm(const Key& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  size_t armed() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  // Called with mu_ held. Without a thread (none could be made) the entries
  // wait for the next arm to try again; a waiter that bounds its own wait by the
  // deadline still ends on time.
  void start() {
    try {
      std::thread([this] { serve(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
    }
  }

  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      const SteadyTime when = first->first.first;
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now < when) {
        // In steps of at most an hour: see waitUntil.
        const auto left = when - now;
        cv_.wait_for(lock, left < std::chrono::hours(1) ? left : std::chrono::hours(1));
        continue;
      }
      std::weak_ptr<Context> weak = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      if (auto c = weak.lock()) c->finish(ErrDeadlineExceeded());
      lock.lock();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<Context>> entries_;
  uint64_t nextId_ = 0;
  bool started_ = false;
};

size_t Context::armedDeadlines() { return DeadlineTimers::process().armed(); }

ContextPtr Context::make() {
  // One allocation for the context and its count; the constructor stays private.
  struct Made : Context {};
  return std::make_shared<Made>();
}

ContextPtr Context::background() { return make(); }

ContextPtr Context::withCancel(const ContextPtr& parent) {
  ContextPtr c = make();
  if (parent) {
    c->deadline_ = parent->deadline_;
    parent->attach(c);
  }
  return c;
}

ContextPtr Context::withDeadline(const ContextPtr& parent, Duration d, bool armTimer) {
  ContextPtr c = withCancel(parent);
  const SteadyTime when = deadlineAfter(d);
  if (c->deadline_ && *c->deadline_ <= when) return c;  // the parent ends first
  c->deadline_ = when;
  if (d <= Duration(0)) {
    c->finish(ErrDeadlineExceeded());
    return c;
  }
  if (armTimer && when != SteadyTime::max()) c->armTimer(when);  // the latest time never comes
  return c;
}

ContextPtr Context::withTimeout(const ContextPtr& parent, Duration d) {
  return withDeadline(parent, d, true);
}

ContextPtr Context::withTimeoutEndedByCaller(const ContextPtr& parent, Duration d) {
  return withDeadline(parent, d, false);
}

void Context::attach(const ContextPtr& child) {
  std::weak_ptr<Context> weak = child;
  child->parentLink_ = onDone([weak, this] {
    if (auto c = weak.lock()) c->finish(err());
  });
}

void Context::armTimer(SteadyTime when) {
  // Under our lock, so a context that has ended (its parent was cancelled
  // already, or is being cancelled now) never leaves an entry behind.
  std::lock_guard lock(mu_);
  if (err_) return;
  timerKey_ = DeadlineTimers::process().arm(when, weak_from_this());
}

void Context::finish(const Error& why) {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::optional<TimerKey> timerKey;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = why;
    callbacks.swap(callbacks_);
    timerKey.swap(timerKey_);
  }
  cv_.notify_all();
  if (timerKey) DeadlineTimers::process().disarm(*timerKey);
  for (auto& [id, fn] : callbacks) fn();
}

void Context::expireIfPast() {
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) finish(ErrDeadlineExceeded());
}

bool Context::done() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(err_);
}

Error Context::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool Context::waitFor(Duration d) const {
  const SteadyTime until = deadlineAfter(d);
  std::unique_lock lock(mu_);
  return waitUntil(cv_, lock, until, [this] { return static_cast<bool>(err_); });
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return static_cast<bool>(err_); });
}

std::shared_ptr<void> Context::onDone(std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      id = nextId_++;
      callbacks_.emplace(id, std::move(fn));
      std::weak_ptr<Context> weak = weak_from_this();
      return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto c = weak.lock()) {
          std::lock_guard lock(c->mu_);
          c->callbacks_.erase(id);
        }
      });
    }
  }
  fn();
  return nullptr;
}

Context::~Context() {
  std::optional<TimerKey> timerKey;
  {
    std::lock_guard lock(mu_);
    timerKey.swap(timerKey_);
  }
  if (timerKey) DeadlineTimers::process().disarm(*timerKey);
}

}  // namespace korvid

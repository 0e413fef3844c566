#include "base/context.h"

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

// The deadline of a context runs on a small thread that sleeps until the
// deadline or until it is told to stop (context ended or destroyed).
struct ContextTimer {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
  ~ContextTimer() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    }
  }
};

ContextPtr Context::background() { return ContextPtr(new Context()); }

ContextPtr Context::withCancel(const ContextPtr& parent) {
  ContextPtr c(new Context());
  if (parent) {
    c->deadline_ = parent->deadline_;
    parent->attach(c);
  }
  return c;
}

ContextPtr Context::withTimeout(const ContextPtr& parent, Duration d) {
  ContextPtr c = withCancel(parent);
  SteadyTime when = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  if (c->deadline_ && *c->deadline_ <= when) return c;  // the parent ends first
  c->deadline_ = when;
  if (d <= Duration(0)) {
    c->finish(ErrDeadlineExceeded());
    return c;
  }
  c->armTimer(when);
  return c;
}

void Context::attach(const ContextPtr& child) {
  std::weak_ptr<Context> weak = child;
  child->parentLink_ = onDone([weak, this] {
    if (auto c = weak.lock()) c->finish(err());
  });
}

void Context::armTimer(SteadyTime when) {
  auto timer = std::make_shared<ContextTimer>();
  std::weak_ptr<Context> weak = weak_from_this();
  ContextTimer* t = timer.get();
  timer->thread = std::thread([t, weak, when] {
    std::unique_lock lock(t->mu);
    if (!t->cv.wait_until(lock, when, [t] { return t->stop; })) {
      lock.unlock();
      if (auto c = weak.lock()) c->finish(ErrDeadlineExceeded());
    }
  });
  std::lock_guard lock(mu_);
  timer_ = std::move(timer);
}

void Context::finish(const Error& why) {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::shared_ptr<ContextTimer> timer;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = why;
    callbacks.swap(callbacks_);
    timer = std::move(timer_);
  }
  cv_.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  if (timer) {
    std::lock_guard lock(timer->mu);
    timer->stop = true;
    timer->cv.notify_all();
  }
  // The timer's destructor (here or at the last owner) joins its thread.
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
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return static_cast<bool>(err_); });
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
  std::shared_ptr<ContextTimer> timer;
  {
    std::lock_guard lock(mu_);
    timer = std::move(timer_);
  }
}

}  // namespace korvid

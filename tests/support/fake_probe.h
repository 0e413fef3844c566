// A probe whose runs the test scripts, and a gate that holds a run until the
// test lets it go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/check.h"

namespace korvid::testing {

// Holds a probe inside its Check until the test lets it go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Each run calls the body with the run's number (1 for the first) and counts it.
class FakeProbe : public monitor::Probe {
 public:
  using Body = std::function<std::vector<monitor::Check>(const ContextPtr&, int call)>;

  FakeProbe(std::string id, Body body,
            std::optional<Duration> interval = std::chrono::seconds(60),
            std::string type = "fake")
      : id_(std::move(id)), type_(std::move(type)), body_(std::move(body)), interval_(interval) {}

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override { return body_(ctx, ++calls); }
  std::string ID() const override { return id_; }
  std::string Type() const override { return type_; }
  std::optional<Duration> Interval() const override { return interval_; }

  std::atomic<int> calls{0};

 private:
  std::string id_;
  std::string type_;
  Body body_;
  std::optional<Duration> interval_;
};

}  // namespace korvid::testing

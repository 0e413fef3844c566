#include "throttle.h"

#include <algorithm>

namespace korvid::cp {

namespace {

std::string keyOf(const std::string& address, const std::string& kind) { return kind + '\n' + address; }

}  // namespace

void FailureThrottle::forgetOld(Clock::time_point now) {
  for (auto it = records_.begin(); it != records_.end();)
    it = now - it->second.last > policy_.forgetAfter ? records_.erase(it) : std::next(it);
}

int64_t FailureThrottle::waitSeconds(const std::string& address, const std::string& kind, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = records_.find(keyOf(address, kind));
  if (it == records_.end() || it->second.until <= now) return 0;
  // Rounded up: a client that waits what it is told is let in.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now).count();
  return (left + 999) / 1000;
}

bool FailureThrottle::failed(const std::string& address, const std::string& kind, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (records_.size() >= policy_.maxTracked) forgetOld(now);
  // Still full: a flood from many addresses. The oldest record goes, so the
  // table keeps its bound; the addresses that fail most keep theirs longest.
  if (records_.size() >= policy_.maxTracked) {
    auto oldest = std::min_element(records_.begin(), records_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    records_.erase(oldest);
  }
  Record& r = records_[keyOf(address, kind)];
  if (r.failures > 0 && now - r.last > policy_.forgetAfter) r = Record{};
  r.failures++;
  r.last = now;
  const int past = r.failures - policy_.freeFailures;
  if (past <= 0) return false;
  auto wait = policy_.firstWait * (int64_t{1} << std::min(past - 1, 20));
  r.until = now + std::min(wait, policy_.longestWait);
  return true;
}

void FailureThrottle::succeeded(const std::string& address, const std::string& kind) {
  std::lock_guard lock(mu_);
  records_.erase(keyOf(address, kind));
}

}  // namespace korvid::cp

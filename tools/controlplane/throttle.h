// Slows down guessing: credentials that fail again and again from one address
// (fleet keys, the admin token, the fleet sign-in) are refused with 429 for a
// while before they are checked at all. The first failures cost nothing, so a
// mistyped key is not punished; past them each failure doubles the wait.
// Tracked per address and per kind of credential, so that one address guessing
// locks out nobody else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace korvid::cp {

struct ThrottlePolicy {
  int freeFailures = 10;                          // failures before any wait
  std::chrono::milliseconds firstWait{1000};      // after the first failure past them
  std::chrono::milliseconds longestWait{300'000};
  std::chrono::milliseconds forgetAfter{900'000};  // quiet time that clears an address
  size_t maxTracked = 10000;                      // addresses remembered at once
};

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FailureThrottle(ThrottlePolicy policy = {}) : policy_(policy) {}

  // Whole seconds before this address may try that credential again; 0 when
  // it may now.
  int64_t waitSeconds(const std::string& address, const std::string& kind, Clock::time_point now);
  // A failed attempt. True when it starts a wait: the failure of a burst worth
  // a log line (attempts during the wait are refused unchecked, unlogged).
  bool failed(const std::string& address, const std::string& kind, Clock::time_point now);
  // A good credential clears the address's record for that kind.
  void succeeded(const std::string& address, const std::string& kind);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;  // no attempt before this
  };
  void forgetOld(Clock::time_point now);

  ThrottlePolicy policy_;
  std::mutex mu_;
  std::map<std::string, Record> records_;  // by kind + '\n' + address
};

}  // namespace korvid::cp

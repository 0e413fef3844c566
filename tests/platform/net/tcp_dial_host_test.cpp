// Name look-ups that never answer: an exchange leaves its look-up behind when it
// ends, and the client stops starting new ones once a few are left running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/tcp_dial_host.h"

namespace korvid::platform {
namespace {

// A resolver that answers "no such name" only once released.
struct HeldResolver {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int calls = 0;

  int resolve(const char*, const char*, const addrinfo*, addrinfo**) {
    std::unique_lock lock(mu);
    ++calls;
    cv.wait(lock, [&] { return released; });
    return EAI_NONAME;
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  int started() {
    std::lock_guard lock(mu);
    return calls;
  }
};

Error dialOnce(const NameLookups& lookups, Duration limit) {
  ExchangeWait wait(Context::background(), limit);
  Result<Socket> s = dialTcp("control.example", 443, wait, lookups);
  return s ? Error() : s.error();
}

TEST(NameLookups, PendingLookupsAreBoundedAndFreedWhenTheyEnd) {
  auto held = std::make_shared<HeldResolver>();
  NameLookups lookups([held](const char* n, const char* s, const addrinfo* h, addrinfo** r) {
    return held->resolve(n, s, h, r);
  });

  // Each exchange gives up at its limit and leaves its look-up running.
  for (int i = 0; i < NameLookups::kMaxPending; ++i) {
    Error e = dialOnce(lookups, std::chrono::milliseconds(20));
    ASSERT_TRUE(e);
    EXPECT_TRUE(is(e, ErrDeadlineExceeded())) << e.text();
  }
  // One more is refused at once, without a thread or a wait.
  Error refused = dialOnce(lookups, std::chrono::seconds(30));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.text().find("recherche du nom refusée"), std::string::npos) << refused.text();
  EXPECT_EQ(held->started(), NameLookups::kMaxPending);

  // Once the resolver answers, the places come back.
  held->release();
  for (int i = 0; i < 500 && lookups.state()->pending.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lookups.state()->pending.load(), 0);
  Error answered = dialOnce(lookups, std::chrono::seconds(30));
  ASSERT_TRUE(answered);
  EXPECT_NE(answered.text().find("nom inconnu"), std::string::npos) << answered.text();
}

}  // namespace
}  // namespace korvid::platform

// Execute against a scripted service manager: requests go into the inbox, the
// reported states are read back in order, and the agent loop is a stand-in the
// test releases at will.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "agent/service/service_runner.h"

namespace korvid::agent {
namespace {

using platform::EventType;
using platform::ServiceStatus;
using namespace std::chrono_literals;

// The manager's side: every reported status, awaitable.
class ScriptedManager : public platform::ServiceStatusSink {
 public:
  void report(const ServiceStatus& s) override {
    std::lock_guard lock(mu_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  // Waits until some status has the state; false after 5 s.
  bool waitFor(uint32_t state) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& s : seen_)
        if (s.state == state) return true;
      return false;
    });
  }
  std::vector<ServiceStatus> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ServiceStatus> seen_;
};

struct Event {
  EventType type;
  std::string text;
};

std::string textOf(const std::vector<Event>& events, EventType type) {
  for (const auto& e : events)
    if (e.type == type) return e.text;
  return "(none)";
}

class RecordingEventLog : public platform::EventLog {
 public:
  void report(EventType type, std::string_view text) override {
    std::lock_guard lock(mu_);
    events_.push_back({type, std::string(text)});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

// A stand-in for the agent loop: records what it was given, logs what the test
// asks, and returns when its context ends (or when released, if it ignores it).
struct FakeLoop {
  std::promise<void> started;
  std::promise<Error> finishByItself;  // set to end the loop without a stop
  bool ignoreContext = false;
  std::promise<void> release;          // ends a loop that ignores its context
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};

  std::function<Error(const ContextPtr&, const Logger&, const options&)> fn() {
    return [this](const ContextPtr& ctx, const Logger& log, const options&) {
      log.info("sonde débrayée par configuration", {{"probe", "cpu"}});
      log.warn("envoi lent", {{"err", "timeout"}});
      started.set_value();
      auto own = finishByItself.get_future();
      Error result;
      if (ignoreContext) {
        released.wait();
      } else {
        while (!ctx->done()) {
          if (own.wait_for(5ms) == std::future_status::ready) {
            result = own.get();
            break;
          }
        }
      }
      returned = true;
      return result;
    };
  }
};

struct Harness {
  FakeLoop loop;
  std::shared_ptr<RecordingEventLog> eventLog = std::make_shared<RecordingEventLog>();
  bool eventLogOpens = true;
  bool elevated = true;
  ScriptedManager manager;
  std::shared_ptr<ServiceInbox> inbox = std::make_shared<ServiceInbox>();

  service handler() {
    service s;
    s.deps.run = loop.fn();
    s.deps.openEventLog = [this]() -> Result<std::shared_ptr<platform::EventLog>> {
      if (!eventLogOpens) return Error::New("RegisterEventSourceW: access denied");
      return std::shared_ptr<platform::EventLog>(eventLog);
    };
    s.deps.isElevated = [this] { return elevated; };
    return s;
  }

  std::future<ExecuteResult> start(service s) {
    return std::async(std::launch::async, [this, s = std::move(s)] {
      return s.Execute({}, inbox, manager);
    });
  }
};

TEST(ServiceRunner, StopAndShutdownEndTheLoopAndExitZero) {
  for (uint32_t control : {platform::kControlStop, platform::kControlShutdown}) {
    SCOPED_TRACE(control);
    Harness h;
    auto done = h.start(h.handler());
    h.loop.started.get_future().wait();
    ASSERT_TRUE(h.manager.waitFor(platform::kServiceRunning));

    h.inbox->request({control, {platform::kServiceRunning, 5}});
    ExecuteResult r = done.get();
    EXPECT_FALSE(r.serviceSpecific);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_TRUE(h.loop.returned);

    std::vector<ServiceStatus> want{{platform::kServiceStartPending, 0},
                                    {platform::kServiceRunning,
                                     platform::kAcceptStop | platform::kAcceptShutdown},
                                    {platform::kServiceStopPending, 0}};
    EXPECT_EQ(h.manager.seen(), want);

    // Only the warn record and the start event reached the event log (the
    // loop's task and the runner write concurrently, so in either order).
    auto events = h.eventLog->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(textOf(events, EventType::Information),
              "korvid " KORVID_VERSION " démarré (LocalSystem, elevated=true)");
    EXPECT_NE(textOf(events, EventType::Warning).find("level=WARN msg=\"envoi lent\" err=timeout"),
              std::string::npos)
        << textOf(events, EventType::Warning);
  }
}

TEST(ServiceRunner, StopGivesUpOnASlowLoopAfterTheLimit) {
  Harness h;
  h.loop.ignoreContext = true;
  service s = h.handler();
  s.deps.stopLimit = 200ms;
  EXPECT_EQ(service{}.deps.stopLimit, 10s);  // the production limit
  auto done = h.start(std::move(s));
  h.loop.started.get_future().wait();
  ASSERT_TRUE(h.manager.waitFor(platform::kServiceRunning));

  h.inbox->request({platform::kControlStop, {}});
  // Stop pending is reported at once, before the limit runs out.
  ASSERT_TRUE(h.manager.waitFor(platform::kServiceStopPending));
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get().exitCode, 0u);
  EXPECT_FALSE(h.loop.returned);

  h.loop.release.set_value();
  ASSERT_TRUE(h.inbox->waitLoopEnd(5s));  // its result lands even though nobody waits
}

TEST(ServiceRunner, InterrogateReportsTheCurrentStatusOnly) {
  Harness h;
  auto done = h.start(h.handler());
  ASSERT_TRUE(h.manager.waitFor(platform::kServiceRunning));
  h.inbox->request({platform::kControlInterrogate, {platform::kServiceRunning, 5}});
  h.inbox->request({200, {}});  // a control the runner does not handle: ignored
  h.inbox->request({platform::kControlStop, {}});
  EXPECT_EQ(done.get().exitCode, 0u);

  std::vector<ServiceStatus> seen = h.manager.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], (ServiceStatus{platform::kServiceRunning, 5}));
  EXPECT_EQ(seen[3].state, platform::kServiceStopPending);
}

TEST(ServiceRunner, LoopEndingByItselfExitsOne) {
  struct Case {
    const char* name;
    Error result;
    bool errorEvent;
  };
  for (const Case& c : {Case{"failed", Error::New("fichier d'état de l'agent illisible"), true},
                        Case{"returned", Error(), false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.elevated = false;
    auto done = h.start(h.handler());
    h.loop.started.get_future().wait();
    h.loop.finishByItself.set_value(c.result);
    EXPECT_EQ(done.get().exitCode, 1u);

    auto events = h.eventLog->events();
    EXPECT_EQ(textOf(events, EventType::Information),
              "korvid " KORVID_VERSION " démarré (LocalSystem, elevated=false)");
    bool sawError = false;
    for (const auto& e : events) {
      if (e.type != EventType::Error) continue;
      sawError = true;
      EXPECT_EQ(e.text, "korvid arrêté : fichier d'état de l'agent illisible");
    }
    EXPECT_EQ(sawError, c.errorEvent);
  }
}

TEST(ServiceRunner, RunsWithoutAnEventLog) {
  Harness h;
  h.eventLogOpens = false;
  auto done = h.start(h.handler());
  h.loop.started.get_future().wait();
  ASSERT_TRUE(h.manager.waitFor(platform::kServiceRunning));
  h.inbox->request({platform::kControlStop, {}});
  EXPECT_EQ(done.get().exitCode, 0u);
  EXPECT_TRUE(h.loop.returned);
  EXPECT_TRUE(h.eventLog->events().empty());
}

}  // namespace
}  // namespace korvid::agent

#include "monitor/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/threads.h"
#include "support/fake_clock.h"
#include "support/fake_probe.h"

namespace korvid::monitor {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;
using testing::FakeProbe;
using testing::Gate;

Check ok(const std::string& id, const std::string& msg = "ok") {
  return mkCheck(id, "fake", Status::OK, msg);
}

// A probe giving the same checks at every run.
std::shared_ptr<FakeProbe> steady(std::string id, std::vector<std::string> checkIDs,
                                  Status s = Status::OK) {
  return std::make_shared<FakeProbe>(id, [checkIDs, s](const ContextPtr&, int call) {
    std::vector<Check> out;
    for (const auto& c : checkIDs)
      out.push_back(mkCheck(c, "fake", s, "run " + std::to_string(call)));
    return out;
  });
}

// Probe tasks are detached: a test that needs a task gone waits until the task
// has dropped its share of the probe, which it does after releasing the probe.
void waitForTaskEnd(const std::shared_ptr<FakeProbe>& p, long owners) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (p.use_count() > owners && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(100us);
  ASSERT_EQ(p.use_count(), owners) << "probe task did not end";
}

std::vector<std::string> ids(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.ID);
  return out;
}

std::string detail(const Check& c, const std::string& key) {
  if (!c.Detail) return "";
  auto it = c.Detail->find(key);
  return it == c.Detail->end() ? "" : it->second;
}

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    runner.now = [clock = clock] { return clock->get(); };
    runner.Log = Logger(sink);
  }
  std::vector<Check> cycleAt(Duration sinceStart) {
    clock->set(t0 + sinceStart);
    return runner.RunCycle(ctx);
  }

  const Instant t0 = Instant::fromUnixNanos(1'760'000'000'000'000'000);
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(t0);
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  ContextPtr ctx = Context::background();
  Runner runner = NewRunner();
};

TEST_F(RunnerTest, FirstCycleRunsEveryEnabledProbeInRegistrationOrder) {
  auto disk = steady("disk", {"disk:C:", "disk:D:"});
  auto cpu = steady("cpu", {"cpu"});
  auto apache = steady("apache", {"apache"});
  auto mem = steady("mem", {"mem:physical", "mem:commit"});
  runner.Add(disk);
  runner.Add({cpu, apache, mem});
  runner.Filter = std::make_shared<Filter>(NewFilter({"apache"}));

  auto out = cycleAt(0s);
  EXPECT_EQ(ids(out),
            (std::vector<std::string>{"disk:C:", "disk:D:", "cpu", "mem:physical", "mem:commit"}));
  EXPECT_EQ(disk->calls, 1);
  EXPECT_EQ(cpu->calls, 1);
  EXPECT_EQ(mem->calls, 1);
  EXPECT_EQ(apache->calls, 0);
  EXPECT_EQ(runner.Probes().size(), 4u);
}

TEST_F(RunnerTest, ProbeNotDueGivesItsRememberedChecks) {
  auto p = steady("uptime", {"uptime"});
  runner.Add(p);
  auto first = cycleAt(0s);
  ASSERT_EQ(first.size(), 1u);

  auto later = cycleAt(59s);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(p->calls, 1);
  EXPECT_EQ(later[0].Msg, "run 1");
  EXPECT_EQ(later[0].TS, first[0].TS);

  // Intervals run from start to start: due again exactly one interval on.
  auto again = cycleAt(60s);
  EXPECT_EQ(p->calls, 2);
  EXPECT_EQ(again[0].Msg, "run 2");
}

TEST_F(RunnerTest, IntervalChoice) {
  auto own = steady("own", {});
  auto none = std::make_shared<FakeProbe>("none", FakeProbe::Body(), std::nullopt);
  auto zero = std::make_shared<FakeProbe>("zero", FakeProbe::Body(), 0s);
  EXPECT_EQ(runner.Interval(*own), 60s);
  EXPECT_EQ(runner.Interval(*none), 30s);
  EXPECT_EQ(runner.Interval(*zero), 30s);

  runner.SetInterval("own", 45s);
  runner.SetInterval("none", 10min);
  EXPECT_EQ(runner.Interval(*own), 45s);
  EXPECT_EQ(runner.Interval(*none), 10min);
  runner.SetInterval("own", 0s);
  runner.SetInterval("none", -1s);
  EXPECT_EQ(runner.Interval(*own), 60s);
  EXPECT_EQ(runner.Interval(*none), 30s);
}

TEST_F(RunnerTest, SetIntervalMakesTheProbeDueFromEachStart) {
  auto p = steady("svc", {"svc"});
  runner.Add(p);
  runner.SetInterval("svc", 45s);
  struct Step {
    Duration at;
    int calls;
  } steps[] = {{0s, 1}, {44s, 1}, {45s, 2}, {89s, 2}, {95s, 3}, {139s, 3}, {140s, 4}};
  for (const auto& s : steps) {
    cycleAt(s.at);
    EXPECT_EQ(p->calls, s.calls) << "at " << formatDuration(s.at);
  }
  // Back to the probe's own 60 s, still counted from the last start (140 s).
  runner.SetInterval("svc", 0s);
  cycleAt(199s);
  EXPECT_EQ(p->calls, 4);
  cycleAt(200s);
  EXPECT_EQ(p->calls, 5);
}

TEST_F(RunnerTest, HungProbeIsHeldReportedStuckAndNeverRestarted) {
  runner.Timeout = 50ms;
  auto gate = std::make_shared<Gate>();
  auto hang = std::make_shared<FakeProbe>("hang", [gate](const ContextPtr&, int call) {
    if (call == 1) {
      gate->wait();  // ignores its context, like a wedged system call
      return std::vector<Check>{ok("hang", "late result")};
    }
    return std::vector<Check>{ok("hang", "second run")};
  });
  auto cpu = steady("cpu", {"cpu"});
  runner.Add({hang, cpu});

  struct Step {
    Duration at;
    std::string msg;
    std::string cause;
    Status status;  // after hysteresis, K = 3
  } steps[] = {
      {0s, "pas de réponse de la sonde en 50ms", "timeout", Status::Warn},
      {30s, "pas de réponse de la sonde en 50ms", "timeout", Status::Warn},  // not due: remembered
      {2min, "sonde toujours bloquée depuis 2m0s (cycle non relancé)", "stuck", Status::Warn},
      {3min, "sonde toujours bloquée depuis 3m0s (cycle non relancé)", "stuck", Status::Crit},
      // Held time is rounded to whole seconds, halves away from zero.
      {4min + 500ms, "sonde toujours bloquée depuis 4m1s (cycle non relancé)", "stuck",
       Status::Crit},
      {5min + 1s + 499ms, "sonde toujours bloquée depuis 5m1s (cycle non relancé)", "stuck",
       Status::Crit},
  };
  for (const auto& s : steps) {
    auto out = cycleAt(s.at);
    ASSERT_EQ(ids(out), (std::vector<std::string>{"hang", "cpu"})) << formatDuration(s.at);
    EXPECT_EQ(out[0].Msg, s.msg);
    EXPECT_EQ(out[0].Type, "fake");
    EXPECT_EQ(detail(out[0], "cause"), s.cause);
    EXPECT_EQ(out[0].status, s.status) << formatDuration(s.at);
    EXPECT_EQ(hang->calls, 1) << "started again while held";
  }

  gate->open();
  waitForTaskEnd(hang, 2);  // the test's and the runner's shares remain
  auto out = cycleAt(6min + 2s);
  EXPECT_EQ(hang->calls, 2);
  ASSERT_EQ(ids(out), (std::vector<std::string>{"hang", "cpu"}));
  EXPECT_EQ(out[0].Msg, "second run");
  EXPECT_EQ(out[0].status, Status::OK);
  EXPECT_EQ(out[0].Detail, std::nullopt);

  // The late result of the first run never shows, in fresh or remembered output.
  out = cycleAt(6min + 3s);
  EXPECT_EQ(out[0].Msg, "second run");
}

TEST_F(RunnerTest, ProbeFinishingAsItsBudgetEndsIsNeverLeftHeld) {
  runner.Timeout = 1ms;
  // Returns at the very moment the budget ends, racing the runner's wake-up.
  auto racer = std::make_shared<FakeProbe>("racer", [](const ContextPtr& ctx, int call) {
    ctx->wait();
    return std::vector<Check>{ok("racer", "run " + std::to_string(call))};
  });
  runner.Add(racer);
  const std::string timeoutMsg = "pas de réponse de la sonde en 1ms";
  int timeouts = 0;
  for (int i = 1; i <= 200; ++i) {
    auto out = cycleAt(i * 1min);
    ASSERT_EQ(out.size(), 1u);
    const bool normal = out[0].Msg == "run " + std::to_string(i);
    if (!normal) {
      ASSERT_EQ(out[0].Msg, timeoutMsg) << "iteration " << i;
      ++timeouts;
    }
    // Once the task has ended the probe must not stay held: the next iteration
    // would then see the stuck check instead of a run.
    waitForTaskEnd(racer, 2);
    ASSERT_EQ(racer->calls, i);
  }
  RecordProperty("timeouts", timeouts);
}

TEST_F(RunnerTest, ProbeAnsweringWhenItsContextEndsIsHeard) {
  // The probe's context ends before the runner stops waiting, so an answer made
  // at that moment (what a probe has when its budget is spent) is reported.
  for (Duration budget : {Duration(400ms), Duration(2s)}) {
    SCOPED_TRACE(formatDuration(budget));
    Runner r = NewRunner();
    r.Timeout = budget;
    r.Log = Logger(sink);
    auto patient = std::make_shared<FakeProbe>("patient", [](const ContextPtr& ctx, int call) {
      ctx->wait();
      return std::vector<Check>{ok("patient", "réponse de la sonde " + std::to_string(call))};
    });
    r.Add(patient);
    for (int i = 1; i <= 2; ++i) {
      auto out = r.runAt(ctx, t0 + i * 1min);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].Msg, "réponse de la sonde " + std::to_string(i));
    }
  }
}

TEST_F(RunnerTest, CancelledCycleGivesTimeoutChecksAtOnceAndHoldsTheProbes) {
  auto gate = std::make_shared<Gate>();
  auto slow = std::make_shared<FakeProbe>("slow", [gate](const ContextPtr&, int) {
    gate->wait();
    return std::vector<Check>{ok("slow")};
  });
  runner.Add(slow);
  auto stopping = Context::withCancel(ctx);
  stopping->cancel();

  clock->set(t0);
  auto out = runner.RunCycle(stopping);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg, "pas de réponse de la sonde en 10s");
  EXPECT_EQ(detail(out[0], "cause"), "timeout");

  out = cycleAt(1min);
  EXPECT_EQ(out[0].Msg, "sonde toujours bloquée depuis 1m0s (cycle non relancé)");
  gate->open();
  waitForTaskEnd(slow, 2);
}

TEST_F(RunnerTest, AbruptFailureIsCritAtOnceAndLoggedOnce) {
  auto broken =
      std::make_shared<FakeProbe>("broken", [](const ContextPtr&, int) -> std::vector<Check> {
        throw std::runtime_error("index out of range");
      });
  auto cpu = steady("cpu", {"cpu"});
  runner.Add({broken, cpu});

  auto out = cycleAt(0s);
  ASSERT_EQ(ids(out), (std::vector<std::string>{"broken", "cpu"}));
  EXPECT_EQ(out[0].status, Status::Crit);
  EXPECT_EQ(out[0].Type, "fake");
  EXPECT_EQ(out[0].Msg, "panique de la sonde : index out of range");
  EXPECT_EQ(out[0].Detail, (DetailMap{{"immediate", "true"}}));

  waitForTaskEnd(broken, 2);
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_EQ(records[0].msg, "panique de sonde");
  ASSERT_EQ(records[0].attrs.size(), 2u);
  EXPECT_EQ(records[0].attrs[0].key, "probe");
  EXPECT_EQ(records[0].attrs[0].value, "broken");
  EXPECT_EQ(records[0].attrs[1].key, "panic");
  EXPECT_EQ(records[0].attrs[1].value, "index out of range");

  // The failure is not a hold: the next due time runs the probe again.
  out = cycleAt(1min);
  EXPECT_EQ(broken->calls, 2);
  EXPECT_EQ(out[0].status, Status::Crit);
}

TEST_F(RunnerTest, HysteresisCountsProbeResultsNotCycles) {
  auto disk = steady("disk", {"disk:C:"}, Status::Crit);
  runner.Add(disk);
  struct Step {
    Duration at;
    Status want;
  } steps[] = {{0s, Status::Warn},   {10s, Status::Warn},        {20s, Status::Warn},
               {1min, Status::Warn}, {1min + 30s, Status::Warn}, {2min, Status::Crit}};
  for (const auto& s : steps) EXPECT_EQ(cycleAt(s.at).at(0).status, s.want) << formatDuration(s.at);
  EXPECT_EQ(disk->calls, 3);
}

TEST_F(RunnerTest, FilterRemovesDisabledProbesAndChecks) {
  auto disk = steady("disk", {"disk:C:", "disk:D:"});
  auto cpu = steady("cpu", {"cpu"});
  runner.Add({disk, cpu});
  cycleAt(0s);

  // Remembered checks are filtered on the way out, never in the runner's memory.
  runner.Filter = std::make_shared<Filter>(NewFilter({"disk:D:"}));
  EXPECT_EQ(ids(cycleAt(10s)), (std::vector<std::string>{"disk:C:", "cpu"}));
  runner.Filter = std::make_shared<Filter>(NewFilter({}));
  EXPECT_EQ(ids(cycleAt(20s)), (std::vector<std::string>{"disk:C:", "disk:D:", "cpu"}));

  // A disabled probe gives nothing, not even its remembered checks, and is not run.
  runner.Filter = std::make_shared<Filter>(NewFilter({"cpu"}));
  EXPECT_EQ(ids(cycleAt(30s)), (std::vector<std::string>{"disk:C:", "disk:D:"}));
  EXPECT_EQ(ids(cycleAt(60s)), (std::vector<std::string>{"disk:C:", "disk:D:"}));
  EXPECT_EQ(cpu->calls, 1);
  EXPECT_EQ(disk->calls, 2);

  // Fresh checks are filtered before they are remembered.
  runner.Filter = std::make_shared<Filter>(NewFilter({"disk:C:"}));
  runner.Refresh({"disk"});
  EXPECT_EQ(ids(cycleAt(70s)), (std::vector<std::string>{"disk:D:", "cpu"}));
  runner.Filter = std::make_shared<Filter>(NewFilter({}));
  EXPECT_EQ(ids(cycleAt(80s)), (std::vector<std::string>{"disk:D:", "cpu"}));
  EXPECT_EQ(disk->calls, 3);
  EXPECT_EQ(cpu->calls, 2);  // shown again and due: it ran at 70 s
}

TEST_F(RunnerTest, RefreshReArmsTheProbesThatMadeTheNamedChecks) {
  auto mem = steady("mem", {"mem:physical", "mem:commit"});
  auto quiet = steady("quiet", {});
  runner.Add({mem, quiet});
  cycleAt(0s);

  struct Case {
    std::vector<std::string> ids;
    int rearmed;
    int memCalls;  // after a cycle at the same instant
  } cases[] = {
      {{}, 0, 1},
      {{"quiet"}, 0, 1},  // its last run produced no check
      {{"nothing"}, 0, 1},
      {{"mem:commit"}, 1, 2},
      {{"mem"}, 1, 3},  // the probe's own ID
      {{"mem", "mem:physical", "mem:commit", "quiet"}, 1, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner.Refresh(c.ids), c.rearmed);
    cycleAt(1s);
    EXPECT_EQ(mem->calls, c.memCalls);
  }
  EXPECT_EQ(quiet->calls, 1);
}

TEST_F(RunnerTest, RefreshWhereTestsCheckIDsOnly) {
  auto mem = steady("mem", {"mem:physical"});
  auto cpu = steady("cpu", {"cpu"});
  runner.Add({mem, cpu});
  cycleAt(0s);

  EXPECT_EQ(runner.RefreshWhere([](const std::string& id) { return id == "mem"; }), 0);
  EXPECT_EQ(runner.RefreshWhere([](const std::string& id) { return id.rfind("mem:", 0) == 0; }), 1);
  cycleAt(1s);
  EXPECT_EQ(mem->calls, 2);
  EXPECT_EQ(cpu->calls, 1);
  EXPECT_EQ(runner.RefreshWhere([](const std::string&) { return true; }), 2);
}

// Due times and held durations are elapsed time: the wall clock set back or
// forward between cycles neither stalls probes nor hurries them, and the time a
// probe has been held never reads negative.
TEST_F(RunnerTest, WallClockStepsNeitherStallNorHurryProbes) {
  clock->set(testing::withMonotonic(t0));
  runner.Timeout = 50ms;
  auto gate = std::make_shared<Gate>();
  auto hang = std::make_shared<FakeProbe>("hang", [gate](const ContextPtr&, int) {
    gate->wait();
    return std::vector<Check>{ok("hang")};
  });
  auto cpu = steady("cpu", {"cpu"});
  runner.Add({hang, cpu});
  ASSERT_EQ(runner.RunCycle(ctx).at(0).Msg, "pas de réponse de la sonde en 50ms");

  struct Step {
    Duration elapsed;   // time that passes before the cycle
    Duration wallStep;  // the wall clock set back or forward meanwhile
    int cpuCalls;
    std::string hangMsg;
  } steps[] = {
      {30s, -1h, 1, "pas de réponse de la sonde en 50ms"},
      {30s, 0s, 2, "sonde toujours bloquée depuis 1m0s (cycle non relancé)"},
      {59s, 2h, 2, "sonde toujours bloquée depuis 1m0s (cycle non relancé)"},
      {1s, -3h, 3, "sonde toujours bloquée depuis 2m0s (cycle non relancé)"},
      {1min, -24h, 4, "sonde toujours bloquée depuis 3m0s (cycle non relancé)"},
      {0s, 48h, 4, "sonde toujours bloquée depuis 3m0s (cycle non relancé)"},
  };
  for (const auto& st : steps) {
    clock->advance(st.elapsed);
    clock->stepWall(st.wallStep);
    auto out = runner.RunCycle(ctx);
    const std::string at = "after " + formatDuration(st.elapsed) + ", wall " +
                           formatDuration(st.wallStep);
    ASSERT_EQ(ids(out), (std::vector<std::string>{"hang", "cpu"})) << at;
    EXPECT_EQ(cpu->calls, st.cpuCalls) << at;
    EXPECT_EQ(out[0].Msg, st.hangMsg) << at;
  }
  gate->open();
  waitForTaskEnd(hang, 2);
}

// A stuck time computed from instants without a monotonic reading (a clock that
// went back) still never reads below zero.
TEST_F(RunnerTest, HeldTimeIsNeverNegative) {
  runner.Timeout = 20ms;
  auto gate = std::make_shared<Gate>();
  auto hang = std::make_shared<FakeProbe>("hang", [gate](const ContextPtr&, int) {
    gate->wait();
    return std::vector<Check>{ok("hang")};
  });
  runner.Add(hang);
  cycleAt(1h);
  runner.Refresh({"hang"});
  EXPECT_EQ(cycleAt(0s).at(0).Msg, "sonde toujours bloquée depuis 0s (cycle non relancé)");
  gate->open();
  waitForTaskEnd(hang, 2);
}

// Starts threads through the real way, counting them, or refuses to.
struct CountingSpawn {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> refusals = std::make_shared<std::atomic<int>>(0);
  WorkerPool::Spawn fn() const {
    return [started = started, refusals = refusals](std::function<void()> body) {
      if (*refusals > 0) {
        --*refusals;
        return Error::New("Resource temporarily unavailable");
      }
      ++*started;
      return WorkerPool::startThread(std::move(body));
    };
  }
};

TEST_F(RunnerTest, ProbeThatCannotBeStartedIsACheckOfItsOwnAndTheCycleGoesOn) {
  CountingSpawn spawn;
  runner.Workers = std::make_shared<WorkerPool>(0, spawn.fn());
  auto first = steady("first", {"first"});
  auto second = steady("second", {"second"});
  runner.Add({first, second});

  *spawn.refusals = 1;  // the first thread asked for cannot be made
  auto out = cycleAt(0s);
  ASSERT_EQ(ids(out), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(out[0].Msg, "sonde non démarrée : Resource temporarily unavailable");
  EXPECT_EQ(detail(out[0], "cause"), "start");
  EXPECT_EQ(out[0].Type, "fake");
  EXPECT_EQ(out[0].status, Status::Warn);  // crit, lowered by hysteresis like a timeout
  EXPECT_EQ(out[1].Msg, "run 1");
  EXPECT_EQ(first->calls, 0);

  // Not held: at its next due time the probe runs as usual.
  out = cycleAt(60s);
  EXPECT_EQ(out[0].Msg, "run 1");
  EXPECT_EQ(out[1].Msg, "run 2");
}

// Every probe of a cycle arrives, then waits for all the others: a runner that
// runs due probes one after the other never gets them all there.
struct Rendezvous {
  explicit Rendezvous(int n) : expected(n) {}
  // True when all arrived within the wait.
  bool meet() {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, 5s, [&] { return arrived >= expected; });
  }
  const int expected;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
};

TEST_F(RunnerTest, ProbesDueTogetherRunAtTheSameTime) {
  constexpr int kProbes = 11;
  auto rv = std::make_shared<Rendezvous>(kProbes);
  runner.Timeout = 30s;
  for (int i = 0; i < kProbes; ++i) {
    const std::string id = "p" + std::to_string(i);
    runner.Add(std::make_shared<FakeProbe>(id, [rv, id](const ContextPtr&, int) {
      return std::vector<Check>{ok(id, rv->meet() ? "together" : "alone")};
    }));
  }
  auto out = cycleAt(0s);
  ASSERT_EQ(out.size(), size_t(kProbes));
  for (const auto& c : out) EXPECT_EQ(c.Msg, "together") << c.ID;
}

// The process's thread count, once it has stopped moving (threads of earlier
// tests may still be on their way out).
size_t settledThreadCount() {
  size_t last = 0;
  int same = 0;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (same < 20 && std::chrono::steady_clock::now() < giveUp) {
    auto n = platform::processThreadCount();
    EXPECT_TRUE(n) << n.error().text();
    if (!n) return 0;
    same = *n == last ? same + 1 : 0;
    last = *n;
    std::this_thread::sleep_for(1ms);
  }
  return last;
}

// Between two ticks every worker is back waiting for the next run.
void waitUntilWorkersIdle(const WorkerPool& pool) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (pool.Idle() < pool.Workers() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(100us);
  ASSERT_EQ(pool.Idle(), pool.Workers()) << "workers still busy";
}

TEST_F(RunnerTest, SteadyCyclesStartNoThreadAndKeepTheThreadCount) {
  constexpr int kProbes = 11;
  CountingSpawn spawn;
  runner.Workers = std::make_shared<WorkerPool>(0, spawn.fn());
  // The first cycle has every probe running at once, so the pool reaches the
  // most workers a cycle can need; the later runs answer at once.
  auto rv = std::make_shared<Rendezvous>(kProbes);
  runner.Timeout = 30s;
  for (int i = 0; i < kProbes; ++i) {
    const std::string id = "p" + std::to_string(i);
    runner.Add(std::make_shared<FakeProbe>(id, [rv, id](const ContextPtr&, int call) {
      const bool together = call > 1 || rv->meet();
      return std::vector<Check>{ok(id, together ? "ok" : "alone")};
    }));
  }
  for (const auto& c : cycleAt(0s)) ASSERT_EQ(c.Msg, "ok") << c.ID;
  waitUntilWorkersIdle(*runner.Workers);
  ASSERT_EQ(*spawn.started, kProbes);

  const size_t threadsBefore = settledThreadCount();
  for (int n = 1; n <= 50; ++n) {
    ASSERT_EQ(cycleAt(n * 1min).size(), size_t(kProbes));
    waitUntilWorkersIdle(*runner.Workers);
  }
  EXPECT_EQ(*spawn.started, kProbes) << "threads started in steady state";
  // Never more; fewer only if a thread of an earlier test ended meanwhile.
  EXPECT_LE(settledThreadCount(), threadsBefore);
  EXPECT_EQ(runner.Workers->Workers(), size_t(kProbes));
}

TEST_F(RunnerTest, HungProbeKeepsItsWorkerAndThePoolShrinksBackWhenItReturns) {
  runner.Timeout = 20ms;
  auto gate = std::make_shared<Gate>();
  auto hang = std::make_shared<FakeProbe>("hang", [gate](const ContextPtr&, int call) {
    if (call == 1) gate->wait();
    return std::vector<Check>{ok("hang")};
  });
  auto other = steady("other", {"other"});
  runner.Add({hang, other});
  // Between ticks the other probe's worker is back waiting; so it is here.
  auto idleWorker = [&] {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (runner.Workers->Idle() < 1 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(100us);
  };
  cycleAt(0s);
  // The hung run keeps a worker; the other probe keeps finding an idle one.
  for (int n = 1; n <= 3; ++n) {
    idleWorker();
    auto out = cycleAt(n * 1min);
    EXPECT_EQ(out[1].Msg, "run " + std::to_string(n + 1));
  }
  EXPECT_EQ(runner.Workers->Workers(), 2u);
  gate->open();
  waitForTaskEnd(hang, 2);
  auto out = cycleAt(5min);
  EXPECT_EQ(out[0].Msg, "ok");
  EXPECT_LE(runner.Workers->Workers(), 2u);
}

TEST(Runner, ProbeTaskOutlivesTheRunner) {
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  auto slow = std::make_shared<FakeProbe>("slow", [gate, started](const ContextPtr& ctx, int) {
    started->open();
    gate->wait();
    // Still uses its context after the runner is gone.
    return std::vector<Check>{ok("slow", ctx->done() ? "late" : "early")};
  });
  {
    auto runner = std::make_unique<Runner>(NewRunner());
    runner->Timeout = 20ms;
    runner->Log = Logger(std::make_shared<MemorySink>());
    runner->Add(slow);
    auto out = runner->RunCycle(Context::background());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(detail(out[0], "cause"), "timeout");
    started->wait();
  }
  gate->open();
  waitForTaskEnd(slow, 1);
}

}  // namespace
}  // namespace korvid::monitor

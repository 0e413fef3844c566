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

// The runner's own cost per cycle around eleven probes that answer at once:
// starting the runs, their budgets, waiting, filter and hysteresis, with no
// probe work. Reports the process's CPU time per cycle and the threads the
// runner had to create per cycle once warm (the goal is none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "heap_peak.h"
#include "monitor/runner.h"

namespace korvid::monitor {
namespace {

// Until released, each run waits for every other probe of its cycle to be
// running too, so the warm-up cycle leaves the pool with a worker per probe, the
// most a cycle can need.
struct WarmUp {
  explicit WarmUp(int n) : expected(n) {}
  void meet() {
    std::unique_lock lock(mu);
    if (done) return;
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return done || arrived >= expected; });
  }
  void finish() {
    std::lock_guard lock(mu);
    done = true;
  }
  const int expected;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool done = false;
};

class InstantProbe : public Probe {
 public:
  InstantProbe(std::string id, std::shared_ptr<WarmUp> warm)
      : id_(std::move(id)), warm_(std::move(warm)) {}
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    warm_->meet();
    return {withValue(mkCheck(id_, "bench", Status::OK, "mesure instantanée"), 42, "%")};
  }
  std::string ID() const override { return id_; }
  std::string Type() const override { return "bench"; }
  std::optional<Duration> Interval() const override { return 1ns; }  // due at every cycle

 private:
  std::string id_;
  std::shared_ptr<WarmUp> warm_;
};

void BM_RunnerCycleElevenInstantProbes(benchmark::State& st) {
  auto created = std::make_shared<std::atomic<long>>(0);
  Runner runner = NewRunner();
  runner.Log = Logger();
  runner.Workers = std::make_shared<WorkerPool>(0, [created](std::function<void()> body) {
    ++*created;
    return WorkerPool::startThread(std::move(body));
  });
  const char* ids[] = {"disk",    "mem",     "cpu",          "uptime",     "smart",    "services",
                       "reboot",  "updates", "backup:veeam", "cert:veeam", "antivirus"};
  auto warm = std::make_shared<WarmUp>(int(std::size(ids)));
  for (const char* id : ids) runner.Add(std::make_shared<InstantProbe>(id, warm));
  auto ctx = Context::background();
  // Between two ticks (5 s) every worker is back waiting; cycles run back to
  // back here, so each waits for that before the next one.
  auto untilAllIdle = [&] {
    while (runner.Workers->Idle() < runner.Workers->Workers())
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  };
  runner.RunCycle(ctx);
  warm->finish();
  untilAllIdle();
  for (int i = 0; i < 3; ++i) {
    runner.RunCycle(ctx);
    untilAllIdle();
  }
  const long createdWarm = *created;
  const size_t allocationsBefore = bench::allocationCount();
  // The wait is timed too: what the workers do after their result is handed
  // over (going back to waiting) is part of the cycle's cost. It sleeps rather
  // than spins, so it adds little CPU time of its own.
  for (auto _ : st) {
    benchmark::DoNotOptimize(runner.RunCycle(ctx));
    untilAllIdle();
  }
  st.counters["threads_created_per_cycle"] =
      benchmark::Counter(double(*created - createdWarm), benchmark::Counter::kAvgIterations);
  st.counters["allocations_per_cycle"] = benchmark::Counter(
      double(bench::allocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
  st.counters["workers"] = double(runner.Workers->Workers());
}
BENCHMARK(BM_RunnerCycleElevenInstantProbes)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace korvid::monitor

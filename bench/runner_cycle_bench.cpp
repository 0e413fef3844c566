// The runner's own cost per cycle around eleven probes that answer at once:
// starting the runs, their budgets, waiting, filter and hysteresis, with no
// probe work. Reports the process's CPU time per cycle and the threads the
// runner had to create per cycle once warm (the goal is none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <thread>

#include "monitor/runner.h"

namespace korvid::monitor {
namespace {

class InstantProbe : public Probe {
 public:
  explicit InstantProbe(std::string id) : id_(std::move(id)) {}
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    return {withValue(mkCheck(id_, "bench", Status::OK, "mesure instantanée"), 42, "%")};
  }
  std::string ID() const override { return id_; }
  std::string Type() const override { return "bench"; }
  std::optional<Duration> Interval() const override { return 1ns; }  // due at every cycle

 private:
  std::string id_;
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
  for (const char* id : ids) runner.Add(std::make_shared<InstantProbe>(id));
  auto ctx = Context::background();
  // Between two ticks (5 s) every worker is back waiting; cycles run back to
  // back here, so each waits, untimed, for what the tick gives for free.
  auto untilAllIdle = [&] {
    while (runner.Workers->Idle() < std::size(ids)) std::this_thread::yield();
  };
  for (int i = 0; i < 3; ++i) {
    runner.RunCycle(ctx);
    untilAllIdle();
  }
  const long warm = *created;
  for (auto _ : st) {
    benchmark::DoNotOptimize(runner.RunCycle(ctx));
    st.PauseTiming();
    untilAllIdle();
    st.ResumeTiming();
  }
  st.counters["threads_created_per_cycle"] =
      benchmark::Counter(double(*created - warm), benchmark::Counter::kAvgIterations);
  st.counters["workers"] = double(runner.Workers->Workers());
}
BENCHMARK(BM_RunnerCycleElevenInstantProbes)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace korvid::monitor

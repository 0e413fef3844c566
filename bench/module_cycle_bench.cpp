// Overhead of one module cycle around eleven probes that answer at once: the
// runner's threads and waits, filter, hysteresis, bounds details and change
// logging, without any probe work.
#include <benchmark/benchmark.h>

#include "monitor/module.h"

namespace korvid::monitor {
namespace {

class InstantProbe : public Probe {
 public:
  InstantProbe(std::string id, ThresholdsPtr thr) : id_(std::move(id)), thr_(std::move(thr)) {}
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    Status s = Level(thr_, id_, 42, 80, 90);
    return {withValue(mkCheck(id_, "bench", s, "mesure instantanée"), 42, "%")};
  }
  std::string ID() const override { return id_; }
  std::string Type() const override { return "bench"; }

 private:
  std::string id_;
  ThresholdsPtr thr_;
};

void BM_ModuleCycleElevenInstantProbes(benchmark::State& st) {
  Config cfg;
  cfg.Tick = 5s;
  cfg.ProbeTimeout = 10s;
  cfg.Hysteresis = 3;
  const char* ids[] = {"disk",    "mem",    "cpu",          "uptime",     "smart",    "services",
                       "reboot",  "updates", "backup:veeam", "cert:veeam", "antivirus"};
  for (const char* id : ids) cfg.Intervals[id] = 1ns;  // every probe due at every cycle
  auto module = Module::New(cfg, [&](const ProbeDeps& d) {
    std::vector<ProbeRegistration> regs;
    for (const char* id : ids) regs.push_back({std::make_shared<InstantProbe>(id, d.thr), nullptr});
    return regs;
  });
  (void)module->Init(Context::background(), Logger());
  auto ctx = Context::background();
  for (auto _ : st) benchmark::DoNotOptimize(module->Cycle(ctx));
}
BENCHMARK(BM_ModuleCycleElevenInstantProbes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvid::monitor

// CPU cost of the disk probe over this machine's real volumes (with its trend
// store fed at each run), and of the services probe's judgement over a synthetic
// list of 500 services as a large server has them (a third stopped, a mix of
// trigger-started, delayed, updater and manual ones).
#include <benchmark/benchmark.h>

#include "probes/disk.h"
#include "probes/services.h"

namespace korvid::probes {
namespace {

void BM_DiskProbeRunAllVolumes(benchmark::State& st) {
  auto p = newDiskProbe(monitor::ProbeDeps{monitor::NewThresholds(), nullptr, Logger()});
  auto ctx = Context::background();
  for (auto _ : st) benchmark::DoNotOptimize(p->Check(ctx));
}
BENCHMARK(BM_DiskProbeRunAllVolumes)->Unit(benchmark::kMicrosecond);

class SyntheticManager : public platform::ServiceManagerView {
 public:
  explicit SyntheticManager(int n) {
    for (int i = 0; i < n; ++i) {
      std::string name = "svc" + std::to_string(i);
      std::string display = i % 17 == 0 ? "Service de mise à jour Update " + name : "Service Windows " + name;
      uint32_t state = i % 3 == 0 ? platform::kServiceStopped : 4;
      services_.push_back({name, display, state});
      platform::ServiceConfig cfg{i % 5 == 0 ? 3u : platform::kStartAutomatic, i % 7 == 0, i % 4 == 0};
      configs_.push_back(cfg);
    }
  }
  Result<std::vector<platform::ServiceEntry>> enumServices() override { return services_; }
  std::optional<platform::ServiceConfig> queryConfig(const std::string& name) override {
    return configs_[static_cast<size_t>(std::stoi(name.substr(3)))];
  }

 private:
  std::vector<platform::ServiceEntry> services_;
  std::vector<platform::ServiceConfig> configs_;
};

void BM_ServicesJudgement500(benchmark::State& st) {
  ServicesReading reading;
  reading.open = []() -> Result<std::unique_ptr<platform::ServiceManagerView>> {
    return std::unique_ptr<platform::ServiceManagerView>(std::make_unique<SyntheticManager>(500));
  };
  reading.tickCount64 = [] { return uint64_t(3'600'000); };
  auto p = newServicesProbe(monitor::ProbeDeps{}, reading);
  auto ctx = Context::background();
  for (auto _ : st) benchmark::DoNotOptimize(p->Check(ctx));
}
BENCHMARK(BM_ServicesJudgement500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvid::probes

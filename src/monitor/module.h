// The monitoring library's face to the agent: builds the thresholds store, the
// filter, the hysteresis and the runner, registers this system's probes, and on
// every tick runs one cycle, keeps its checks and logs the statuses that turned
// bad or came back to normal.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "monitor/check.h"
#include "monitor/config.h"
#include "monitor/filter.h"
#include "monitor/runner.h"
#include "monitor/thresholds.h"
#include "state/state.h"

namespace korvid::monitor {

// One entry of the probe table: the probe and its optional availability test.
struct ProbeRegistration {
  ProbePtr probe;
  std::function<bool()> available;  // empty: always available
};

// What the probe table hands to the probes it builds.
struct ProbeDeps {
  ThresholdsPtr thr;
  state::StatePtr state;
  Logger log;
};

// Builds the probes of this system in registration order (the table lives with
// the probes, in src/probes/registry.cpp).
using ProbeTable = std::function<std::vector<ProbeRegistration>(const ProbeDeps&)>;
std::vector<ProbeRegistration> systemProbes(const ProbeDeps& deps);

class Module {
 public:
  // A module holding cfg, not yet initialised; table defaults to systemProbes.
  static std::shared_ptr<Module> New(Config cfg, ProbeTable table = nullptr);

  Error Init(const ContextPtr& ctx, std::optional<Logger> log = std::nullopt,
             state::StatePtr state = nullptr);
  std::vector<Check> Cycle(const ContextPtr& ctx);
  Duration Tick() const { return cfg_.Tick; }
  std::string ConfigVersion() const { return configVersion_; }
  int Refresh(const std::vector<std::string>& ids);
  std::vector<Check> Report() const;
  Status Summary() const;

  // Parts the pushed configuration reconfigures (agent loop's task only).
  const Config& cfg() const { return cfg_; }
  const ThresholdsPtr& thresholds() const { return thr_; }
  const std::shared_ptr<Runner>& runner() const { return runner_; }
  const Logger& log() const { return log_; }
  FilterPtr filter() const { return filter_; }
  void setFilter(FilterPtr f);
  void setConfigVersion(std::string v) { configVersion_ = std::move(v); }
  std::set<std::string>& pushedIntervals() { return pushedIntervals_; }
  std::function<void(const std::map<std::string, std::vector<std::string>>&)> setSitePaths;

  // The clock that decides which checks are fresh; tests replace it.
  std::function<Instant()> now = [] { return Instant::now(); };

 private:
  explicit Module(Config cfg, ProbeTable table) : cfg_(std::move(cfg)), table_(std::move(table)) {}
  void registerProbe(const ProbeRegistration& r);
  void logChanges(const std::vector<Check>& checks);

  Config cfg_;
  ProbeTable table_;
  Logger log_;
  std::shared_ptr<Runner> runner_;
  FilterPtr filter_;
  ThresholdsPtr thr_;
  mutable std::shared_mutex mu_;
  std::vector<Check> last_;
  std::map<std::string, Status> logged_;
  state::StatePtr state_;
  std::string configVersion_;
  std::set<std::string> pushedIntervals_;
};

}  // namespace korvid::monitor

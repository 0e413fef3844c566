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
#include "monitor/overlay.h"
#include "monitor/probe.h"
#include "monitor/runner.h"
#include "monitor/thresholds.h"
#include "state/state.h"

namespace korvid::monitor {

// Builds the probes in registration order. The monitoring knows no probe: the
// agent hands it this system's table (probes/registry.h).
using ProbeTable = std::function<std::vector<ProbeRegistration>(const ProbeDeps&)>;

class Module {
 public:
  // A module holding cfg, not yet initialised, that will register table's probes.
  static std::shared_ptr<Module> New(Config cfg, ProbeTable table);

  Error Init(const ContextPtr& ctx, std::optional<Logger> log = std::nullopt,
             state::StatePtr state = nullptr);
  std::vector<Check> Cycle(const ContextPtr& ctx);
  Duration Tick() const { return cfg_.Tick; }
  std::string ConfigVersion() const { return configVersion_; }
  int Refresh(const std::vector<std::string>& ids);
  std::vector<Check> Report() const;
  Status Summary() const;

  // Lays a pushed configuration over the command line's options, replacing
  // whatever an earlier one had set: rules, disabled patterns, cadences, site
  // paths and the version in force. Always succeeds; rules that make no sense are
  // logged and stay in force. Agent loop's task only, between cycles.
  void ApplyConfig(const Overlay& o);
  // Where pushed site paths go; nothing when empty.
  std::function<void(const std::map<std::string, std::vector<std::string>>&)> setSitePaths;

  // Read by tests and by nothing else outside the module.
  const ThresholdsPtr& thresholds() const { return thr_; }
  const std::shared_ptr<Runner>& runner() const { return runner_; }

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

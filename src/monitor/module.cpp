#include "monitor/module.h"

#include <mutex>

#include "base/text.h"
#include "monitor/glob.h"
#include "monitor/hysteresis.h"
#include "monitor/rule_changes.h"

namespace korvid::monitor {

std::shared_ptr<Module> Module::New(Config cfg, ProbeTable table) {
  return std::shared_ptr<Module>(new Module(std::move(cfg), std::move(table)));
}

Error Module::Init(const ContextPtr&, std::optional<Logger> log, state::StatePtr state) {
  log_ = log ? *log : defaultLogger();
  state_ = std::move(state);
  filter_ = std::make_shared<const Filter>(NewFilter(cfg_.Disabled));
  thr_ = NewThresholds(cfg_.Thresholds);
  for (const Error& e : thr_->Validate())
    log_.warn("seuil ignoré", {{"err", e}, {"module", "monitoring"}});

  runner_ = std::make_shared<Runner>(NewRunner());
  runner_->Timeout = cfg_.ProbeTimeout;
  runner_->Hyst = NewHysteresis(cfg_.Hysteresis);  // raised to 1 when below
  runner_->Filter = filter_;
  runner_->Log = log_;
  for (const auto& [id, d] : cfg_.Intervals) runner_->SetInterval(id, d);

  if (table_)
    for (const ProbeRegistration& r : table_(ProbeDeps{thr_, state_, log_})) registerProbe(r);
  return {};
}

void Module::registerProbe(const ProbeRegistration& r) {
  const std::string id = r.probe->ID();
  if (!filter_->ProbeEnabled(id)) {
    log_.info("sonde débrayée par configuration", {{"probe", id}, {"module", "monitoring"}});
    return;
  }
  if (r.available && !r.available()) {
    log_.debug("service absent, sonde non enregistrée", {{"probe", id}, {"module", "monitoring"}});
    return;
  }
  runner_->Add(r.probe);
}

void Module::ApplyConfig(const Overlay& o) {
  ThresholdMap rules = cfg_.Thresholds;
  for (const auto& [pattern, t] : o.Thresholds) rules[pattern] = t;
  std::vector<std::string> changed = changedPatterns(Rules(thr_), rules);
  thr_->Replace(rules);
  // Probes whose checks a changed rule touches run at the next cycle, so the
  // bounds their checks carry are renewed at once.
  if (!changed.empty()) {
    runner_->RefreshWhere([&changed](const std::string& checkID) {
      for (const auto& p : changed)
        if (matchGlob(p, checkID)) return true;
      return false;
    });
  }
  for (const Error& e : thr_->Validate())
    log_.warn("seuil ignoré", {{"err", e}, {"module", "monitoring"}});

  std::vector<std::string> disabled = cfg_.Disabled;
  disabled.insert(disabled.end(), o.Disabled.begin(), o.Disabled.end());
  filter_ = std::make_shared<const Filter>(NewFilter(disabled));
  runner_->Filter = filter_;

  // A cadence an earlier push set and this one no longer names falls back to
  // the command line's, else to the probe's own.
  for (const auto& id : pushedIntervals_) {
    if (o.Intervals.count(id)) continue;
    auto own = cfg_.Intervals.find(id);
    runner_->SetInterval(id, own == cfg_.Intervals.end() ? Duration(0) : own->second);
  }
  pushedIntervals_.clear();
  for (const auto& [id, d] : o.Intervals) {
    if (d <= Duration::zero()) continue;
    runner_->SetInterval(id, d);
    pushedIntervals_.insert(id);
  }

  if (setSitePaths) setSitePaths(o.SitePaths);
  configVersion_ = o.Version;
}

std::vector<Check> Module::Cycle(const ContextPtr& ctx) {
  std::vector<Check> checks = runner_->RunCycle(ctx);
  // The bounds a probe last judged a check with travel in the check's details;
  // the runner's remembered checks keep their own maps.
  for (Check& c : checks) {
    auto bounds = Effective(thr_, c.ID);
    if (!bounds) continue;
    DetailMap& d = c.Detail ? *c.Detail : c.Detail.emplace();
    d["warn"] = plainShortest(bounds->Warn);
    d["crit"] = plainShortest(bounds->Crit);
  }
  {
    std::unique_lock lock(mu_);
    last_ = checks;
  }
  logChanges(checks);
  return checks;
}

void Module::logChanges(const std::vector<Check>& checks) {
  const Instant freshFrom = now() - cfg_.Tick;
  std::unique_lock lock(mu_);
  for (const Check& c : checks) {
    // Remembered checks of probes that did not run keep their old time stamps.
    if (c.TS < freshFrom) continue;
    auto it = logged_.find(c.ID);
    std::optional<Status> before;
    if (it != logged_.end()) before = it->second;
    logged_[c.ID] = c.status;
    if ((c.status == Status::Warn || c.status == Status::Crit) && before != c.status) {
      if (log_.enabled(Level::Warn))
        log_.warn(c.Msg, {{"check", c.ID}, {"status", statusName(c.status)}});
    } else if (c.status == Status::OK && (before == Status::Warn || before == Status::Crit)) {
      if (log_.enabled(Level::Info)) log_.info("rétabli : " + c.Msg, {{"check", c.ID}});
    }
  }
}

int Module::Refresh(const std::vector<std::string>& ids) { return runner_->Refresh(ids); }

std::vector<Check> Module::Report() const {
  std::shared_lock lock(mu_);
  return last_;
}

Status Module::Summary() const {
  Status s = Status::OK;
  for (const Check& c : Report()) s = Worst(s, c.status);
  return s;
}

}  // namespace korvid::monitor

/*
 * Applies a pushed configuration to the running monitoring module. Rules and disabled patterns are
 * rebuilt from the module's base configuration on each call, so entries of an earlier push do not
 * linger. Cadences are set one by one on the runner, and pushedIntervals remembers which probes a
 * push has touched.
 */
#include "link/apply_config.h"

#include <algorithm>
#include <limits>

#include "link/agentconfig_apply.h"
#include "monitor/glob.h"

namespace korvid::link {

void ApplyConfig(monitor::Module& m, const AgentConfig& c) {
  const monitor::Config& base = m.cfg();

  monitor::ThresholdMap rules = base.Thresholds;
  if (c.Thresholds)
    for (const auto& [pattern, t] : *c.Thresholds) rules[pattern] = t;
  // Must come before Replace, since it compares the rules still in force with the new ones.
  std::vector<std::string> changed = changedPatterns(monitor::Rules(m.thresholds()), rules);
  m.thresholds()->Replace(rules);
  // Probes whose checks a changed rule touches run at the next cycle, so the
  // bounds their checks carry are renewed at once.
  if (!changed.empty()) {
    m.runner()->RefreshWhere([&changed](const std::string& checkID) {
      for (const auto& p : changed)
        if (monitor::matchGlob(p, checkID)) return true;
      return false;
    });
  }
  for (const Error& e : m.thresholds()->Validate())
    m.log().warn("seuil ignoré", {{"err", e}, {"module", "monitoring"}});

  std::vector<std::string> disabled = base.Disabled;
  disabled.insert(disabled.end(), c.Disabled.begin(), c.Disabled.end());
  m.setFilter(std::make_shared<const monitor::Filter>(monitor::NewFilter(disabled)));

  std::set<std::string>& pushed = m.pushedIntervals();
  for (const auto& id : pushed) {
    // A probe the new push no longer names gets its base cadence back, or zero when the base has
    // none.
    if (c.Intervals && c.Intervals->count(id)) continue;
    auto own = base.Intervals.find(id);
    m.runner()->SetInterval(id, own == base.Intervals.end() ? Duration(0) : own->second);
  }
  pushed.clear();
  if (c.Intervals) {
    for (const auto& [id, secs] : *c.Intervals) {
      if (secs <= 0) continue;
      // Seconds beyond what a nanosecond duration holds mean "practically never".
      constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000;
      m.runner()->SetInterval(id, std::chrono::seconds(std::min(secs, kMaxSeconds)));
      pushed.insert(id);
    }
  }

  // Called even with an empty map, which hands over that no site has pushed paths; a null list
  // arrives as an empty one.
  if (m.setSitePaths) {
    std::map<std::string, std::vector<std::string>> paths;
    for (const auto& [site, list] : c.SitePaths) paths[site] = list.value_or(std::vector<std::string>{});
    m.setSitePaths(paths);
  }
  m.setConfigVersion(c.Version);
}

}  // namespace korvid::link

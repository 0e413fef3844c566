/*
 * Resolves a check's bounds from the rules and turns a measured value into a status against them.
 * Level goes through For, which reads the rules under a shared lock, then records its answer in
 * seen under seenMu. Effective reads only that record, so it has nothing for a check until For or
 * Level has been called on it. The free functions forward to a store when there is one.
 */
#include "monitor/thresholds.h"

#include "base/text.h"
#include "monitor/glob.h"

namespace korvid::monitor {

namespace {

// Equality reaches a bound; NaN reaches none. With warn above crit, warn is never given.
Status judge(double value, Bounds b) {
  // Crit is tested first: with bounds {80, 90}, 95 is crit although it also reaches warn, and 80
  // is warn.
  if (value >= b.Crit) return Status::Crit;
  if (value >= b.Warn) return Status::Warn;
  return Status::OK;
}

}  // namespace

ThresholdsPtr NewThresholds(ThresholdRules rules) {
  return std::make_shared<Thresholds>(std::move(rules));
}

Bounds Thresholds::apply(const Threshold& rule, double defWarn, double defCrit) {
  // Each bound falls back on its own: a rule with only Warn = 80, over defaults 70 and 90, gives
  // {80, 90}.
  return {rule.Warn.value_or(defWarn), rule.Crit.value_or(defCrit)};
}

Bounds Thresholds::For(const std::string& id, double defWarn, double defCrit) {
  Bounds b{defWarn, defCrit};
  {
    // Held to the end of the block because exact and best point into the map that Replace swaps
    // out; b is a copy and outlives the lock.
    std::shared_lock lock(mu);
    auto exact = rules.find(id);
    if (exact != rules.end()) {
      b = apply(exact->second, defWarn, defCrit);
    } else {
      // The rules are walked in ascending byte order and only a strictly longer
      // pattern replaces the one taken, so between matching patterns of equal
      // length the smallest in byte order wins, the same on every run.
      const ThresholdRules::value_type* best = nullptr;
      for (const auto& entry : rules) {
        // The length test comes first, which spares a glob match for patterns that could not win
        // anyway.
        if ((!best || entry.first.size() > best->first.size()) && matchGlob(entry.first, id))
          best = &entry;
      }
      if (best) b = apply(best->second, defWarn, defCrit);
    }
  }
  remember(id, b);
  return b;
}

Status Thresholds::Level(const std::string& id, double value, double defWarn, double defCrit) {
  return judge(value, For(id, defWarn, defCrit));
}

void Thresholds::remember(const std::string& id, Bounds b) {
  std::lock_guard lock(seenMu);
  // Overwrites the earlier entry, so the latest lookup counts when defaults or rules have changed.
  seen[id] = b;
}

std::optional<Bounds> Thresholds::Effective(const std::string& id) const {
  std::lock_guard lock(seenMu);
  auto it = seen.find(id);
  if (it == seen.end()) return std::nullopt;
  return it->second;
}

std::vector<Error> Thresholds::Validate() const {
  std::shared_lock lock(mu);
  std::vector<Error> errs;
  for (const auto& [pattern, t] : rules) {
    // Only the bounds the rule itself sets are compared, not the probe's defaults; equal bounds
    // pass.
    if (!t.Warn && !t.Crit) {
      errs.push_back(Error::New("thresholds for " + quote(pattern) + ": no bound defined"));
    } else if (t.Warn && t.Crit && *t.Warn > *t.Crit) {
      errs.push_back(Error::New("thresholds for " + quote(pattern) + ": warn (" +
                                fixed(*t.Warn, 1) + ") above crit (" + fixed(*t.Crit, 1) +
                                "), warn will never be reached"));
    }
  }
  return errs;
}

void Thresholds::Replace(ThresholdRules next) {
  std::unique_lock lock(mu);
  // seen is left alone, so Effective still gives the old bounds until the check is next looked up.
  rules = std::move(next);
}

ThresholdRules Thresholds::Rules() const {
  std::shared_lock lock(mu);
  return rules;
}

Bounds For(const ThresholdsPtr& thr, const std::string& id, double defWarn, double defCrit) {
  if (!thr) return {defWarn, defCrit};
  return thr->For(id, defWarn, defCrit);
}

Status Level(const ThresholdsPtr& thr, const std::string& id, double value, double defWarn,
             double defCrit) {
  if (!thr) return judge(value, {defWarn, defCrit});
  return thr->Level(id, value, defWarn, defCrit);
}

std::optional<Bounds> Effective(const ThresholdsPtr& thr, const std::string& id) {
  if (!thr) return std::nullopt;
  return thr->Effective(id);
}

std::vector<Error> Validate(const ThresholdsPtr& thr) {
  if (!thr) return {};
  return thr->Validate();
}

ThresholdRules Rules(const ThresholdsPtr& thr) {
  if (!thr) return {};
  return thr->Rules();
}

}  // namespace korvid::monitor

// The threshold rules in force: a rule names a check by its exact identifier or
// by a glob pattern and overrides a probe's default warn and crit bounds. The
// store remembers the bounds it last handed out for each check so the module can
// show them beside the check.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "monitor/check.h"
#include "monitor/threshold.h"

namespace korvid::monitor {

using ThresholdRules = std::map<std::string, Threshold>;

struct Bounds {
  double Warn = 0;
  double Crit = 0;
};

class Thresholds {
 public:
  explicit Thresholds(ThresholdRules rules = {}) : rules(std::move(rules)) {}
  Thresholds(const Thresholds&) = delete;
  Thresholds& operator=(const Thresholds&) = delete;

  // The bounds in force for the check: an exact rule first, else the longest
  // matching glob, else the defaults; remembered for Effective.
  Bounds For(const std::string& id, double defWarn, double defCrit);
  // crit at or above crit, else warn at or above warn, else ok (NaN is ok).
  Status Level(const std::string& id, double value, double defWarn, double defCrit);
  // The bounds last handed out for the check, if any were.
  std::optional<Bounds> Effective(const std::string& id) const;
  // One error per rule that makes no sense, patterns in ascending byte order.
  // The rules stay in force all the same.
  std::vector<Error> Validate() const;
  void Replace(ThresholdRules next);
  ThresholdRules Rules() const;

 private:
  void remember(const std::string& id, Bounds b);
  static Bounds apply(const Threshold& rule, double defWarn, double defCrit);

  // Probe tasks look rules up together; only Replace writes. seenMu is taken
  // only after mu is released, so the two are never held together.
  mutable std::shared_mutex mu;
  ThresholdRules rules;
  mutable std::mutex seenMu;
  std::map<std::string, Bounds> seen;
};

// Probes may be given no store at all (a null pointer): the free functions below
// then answer the defaults, find nothing and report nothing.
using ThresholdsPtr = std::shared_ptr<Thresholds>;

ThresholdsPtr NewThresholds(ThresholdRules rules = {});

Bounds For(const ThresholdsPtr& thr, const std::string& id, double defWarn, double defCrit);
Status Level(const ThresholdsPtr& thr, const std::string& id, double value, double defWarn,
             double defCrit);
std::optional<Bounds> Effective(const ThresholdsPtr& thr, const std::string& id);
std::vector<Error> Validate(const ThresholdsPtr& thr);
ThresholdRules Rules(const ThresholdsPtr& thr);

}  // namespace korvid::monitor

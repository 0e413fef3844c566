// Processor load over a short window: two samples of the system's processor
// times, and the idle share between them.
#pragma once

#include <functional>

#include "monitor/check.h"
#include "platform/system.h"
#include "probes/levels.h"

namespace korvid::probes {

// Where the probe reads its samples; tests script every answer.
struct CPUFacts {
  std::function<Result<platform::SystemTimes>()> sample = platform::systemTimes;
};

class CPUProbe : public monitor::Probe {
 public:
  double WarnPct = 90;
  double CritPct = 98;
  LevelFn Thr;  // the thresholds store's Level; empty: the defaults as they are

  CPUFacts facts;
  // The time between the two samples; the message names it.
  Duration window = 500ms;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "cpu"; }
  std::string Type() const override { return "cpu"; }
  std::optional<Duration> Interval() const override { return 30s; }
};

}  // namespace korvid::probes

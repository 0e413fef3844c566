// Processor load over a short window: two samples of the system's processor
// times, and the idle share between them.
#pragma once

#include <functional>

#include "monitor/check.h"
#include "platform/system.h"
#include "monitor/thresholds.h"

namespace korvid::probes {

// Where the probe reads its samples; tests script every answer.
struct CPUFacts {
  std::function<Result<platform::SystemTimes>()> sample = platform::systemTimes;
};

class CPUProbe : public monitor::Probe {
 public:
  double WarnPct = 90;
  double CritPct = 98;
  monitor::ThresholdsPtr Thr;  // rules for the check identifiers; absent: the defaults

  CPUFacts facts;
  // The time between the two samples; the message names it.
  Duration window = 500ms;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "cpu"; }
  std::string Type() const override { return "cpu"; }
  std::optional<Duration> Interval() const override { return 30s; }
};

}  // namespace korvid::probes

// Memory pressure: physical memory in use and commit charge against the commit
// limit, from one reading of the system's memory status.
#pragma once

#include <functional>

#include "monitor/check.h"
#include "platform/system.h"
#include "monitor/thresholds.h"

namespace korvid::probes {

// Where the probe reads the memory status; tests script every answer.
struct MemFacts {
  std::function<Result<platform::MemoryStatus>()> read = platform::memoryStatus;
};

class MemProbe : public monitor::Probe {
 public:
  // Bounds of both checks, mem:physical and mem:commit.
  double WarnPct = 85;
  double CritPct = 95;
  monitor::ThresholdsPtr Thr;  // rules for the check identifiers; absent: the defaults

  MemFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "mem"; }
  std::string Type() const override { return "mem"; }
  std::optional<Duration> Interval() const override { return 30s; }
};

}  // namespace korvid::probes

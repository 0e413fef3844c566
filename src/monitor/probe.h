// What a probe needs to declare itself to the monitoring: what the probe table
// hands each probe it builds, and the table's entry for one probe. The module
// (monitor/module.h) takes the table; a probe includes only this.
#pragma once

#include <functional>

#include "base/log.h"
#include "monitor/check.h"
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

}  // namespace korvid::monitor

// When the agent loop reports: on the control plane's cadence (or the base
// interval), and early when a status changed since the last report that went
// through — never sooner than 10 s after the previous attempt.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/instant.h"
#include "monitor/check.h"

namespace korvid::agent {

class reportSchedule {
 public:
  explicit reportSchedule(Duration baseInterval) : baseInterval_(baseInterval) {}

  bool due(const Instant& now, const std::vector<monitor::Check>& checks) const;
  // A report went through; answerDelay is the answer's Delay (zero: own cadence).
  void sent(const Instant& now, const std::vector<monitor::Check>& checks, Duration answerDelay);
  void failed(const Instant& now);

 private:
  bool changed(const std::vector<monitor::Check>& checks) const;

  Duration baseInterval_;
  std::map<std::string, monitor::Status> lastStatus_;
  Instant lastSent_;
  Instant nextDue_;
};

inline reportSchedule newReportSchedule(Duration baseInterval) {
  return reportSchedule(baseInterval);
}

}  // namespace korvid::agent

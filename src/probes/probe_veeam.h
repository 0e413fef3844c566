// Backup job results: the newest job events of the event log first, the backup
// server's own shell module when the log holds none.
#pragma once

#include "monitor/check.h"
#include "probes/veeam_checks.h"
#include "probes/veeam_facts.h"

namespace korvid::probes {

class VeeamProbe : public monitor::Probe {
 public:
  Duration StaleAfter = kVeeamStaleAfter;
  VeeamFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "backup:veeam"; }
  std::string Type() const override { return "backup"; }
  std::optional<Duration> Interval() const override { return std::chrono::minutes(5); }

  // True when the backup software's registry key exists.
  static bool Available();
};

// The event log channels asked, in order.
inline constexpr const char* kVeeamChannels[] = {"Veeam Backup", "Veeam Agent", "Application"};

}  // namespace korvid::probes

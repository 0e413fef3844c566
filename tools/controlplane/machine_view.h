// The page of one machine: what it is, its latest checks (filtered, the most
// severe first), what changed (the timeline of each check, the checks no
// longer reported, the difference from the report before), its worst status
// over the last day, its site inventory and the configuration it is pushed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check_filter.h"
#include "check_history.h"
#include "storage.h"

namespace korvid::cp {

struct MachinePage {
  MachineRow machine;
  std::optional<ReportRow> latest;
  std::optional<ReportRow> previous;     // the report before latest
  std::optional<ReportSummary> summary;  // of latest, when one was kept
  std::vector<std::pair<int64_t, int>> history;  // (received ms, worst status)
  std::string pushedHtml;                        // the pushed-configuration section
  std::vector<std::string> pushedDisabled;       // its disabled patterns
  std::vector<CheckChange> changes;              // from changesSinceMs on, by check, the latest first
  int64_t changesSinceMs = 0;
  std::vector<CheckState> states;
  CheckFilter filter;
  int64_t nowMs = 0;
};

// The page's body.
std::string machineView(const MachinePage& p);

// A check's value with its unit as the page shows it; empty without either.
std::string checkValueText(const monitor::Check& c);

}  // namespace korvid::cp

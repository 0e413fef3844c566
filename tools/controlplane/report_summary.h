// What the fleet pages need from a report without reading its body again: the
// worst status, the count of checks per status, the agent's own facts and the
// cadence the control plane answered. Made once, when the report is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"

namespace korvid::cp {

// The agent's cadence when the answer asks none: its -interval default.
inline constexpr int64_t kDefaultReportSeconds = 60;

// The checks a report's timeline follows: the first ones of a report, each
// message cut to a length a page shows.
inline constexpr size_t kMaxTrackedChecks = 1000;
inline constexpr size_t kMaxTrackedMessage = 512;

// One check as a report gave it, for the history of its status.
struct CheckSeen {
  std::string id;
  std::string type;  // the probe that made it
  int status = 0;
  std::string message;
};

struct ReportSummary {
  int64_t receivedMs = 0;            // Unix milliseconds
  int worst = 0;                     // monitor::Status as a number
  std::array<int64_t, 4> counts{};   // per status: ok, unknown, warn, crit
  std::string agentVersion;
  bool elevated = false;
  std::string configVersion;         // the configuration the agent applied
  int64_t intervalSeconds = kDefaultReportSeconds;
  bool readable = true;              // false: the body is not a report
  std::vector<CheckSeen> checks;     // when writing: at most kMaxTrackedChecks; not stored here
  // The first check at the worst status, for the alert a change sends; not kept.
  std::string worstCheck;
  std::string worstMessage;
};

// The summary of a report body received at receivedMs and answered with answer.
// A body that is not a report is summarised as unreadable with status unknown.
ReportSummary summarizeReport(std::string_view body, const Answer& answer, int64_t receivedMs);

}  // namespace korvid::cp

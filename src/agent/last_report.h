// What the agent's last report came to, kept in the state file's section
// "last_report" so that `korvid status` can tell it from outside the agent.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"
#include "monitor/check.h"
#include "state/state.h"

namespace korvid::agent {

inline constexpr std::string_view kLastReportSection = "last_report";
// A failure's text is kept to this many bytes: the section is rewritten whole
// with the state file.
inline constexpr size_t kMaxLastReportErrorBytes = 512;

struct LastReport {
  Instant At;                       // when the report was posted
  bool Sent = false;                // the control plane took it
  std::string Failure;              // why it did not go through; empty when sent
  std::string Status;               // the worst status of its checks
  std::string URL;                  // the report endpoint, credentials hidden
  std::optional<Instant> LastSent;  // the last report that went through, this run or before
};

void writeJson(JsonWriter& w, const LastReport& r);
Error readJson(const Json& j, LastReport& r);

// Keeps the section up to date from the agent loop. A report whose outcome
// differs from the one kept (sent or not, the failure's text, the status), and
// the first report of a run, are written at once, so that a failure shows
// without waiting; a report like the one before goes out with the state's next
// write (at most every 15 minutes), like the other deferred sections.
class LastReportKeeper {
 public:
  LastReportKeeper(state::StatePtr st, std::string url);

  // failure is empty when the report went through; the error is the state
  // file's write failure, if any.
  Error record(Instant at, const Error& failure, monitor::Status status);

 private:
  state::StatePtr st_;
  std::string url_;
  std::optional<Instant> lastSent_;
  std::optional<LastReport> kept_;  // what this run last recorded
};

}  // namespace korvid::agent

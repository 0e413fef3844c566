/*
 * Folds a report's checks in one pass into counts, a worst status and a list for the timeline. The
 * list stops at its cap, while the counts and the worst status still take in every check. The
 * interval comes from the answer alone, so it is set even when the body cannot be read.
 */
#include "report_summary.h"

#include <algorithm>

#include "base/json_read.h"
#include "link/push.h"
#include "monitor/check.h"

namespace korvid::cp {

namespace {

// The cadence the agent follows after this answer: the one asked, kept within
// the bounds the agent applies, else its own.
int64_t answeredSeconds(const Answer& answer) {
  if (answer.status != 200 || answer.contentType != "application/json") return kDefaultReportSeconds;
  auto j = parseJson(answer.body);
  if (!j) return kDefaultReportSeconds;
  link::ReportAnswer a;
  if (readJson(*j, a)) return kDefaultReportSeconds;
  auto d = link::Delay(a);
  if (d <= Duration::zero()) return kDefaultReportSeconds;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// At most max bytes of text, never ending inside a character.
std::string cutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte dropped; while it continues a character, the cut moves back. With
  // max 512 and a two-byte character at 511 and 512, 511 bytes remain.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

ReportSummary summarizeReport(std::string_view body, const Answer& answer, int64_t receivedMs) {
  ReportSummary s;
  s.receivedMs = receivedMs;
  s.intervalSeconds = answeredSeconds(answer);
  link::Report r;
  auto j = parseJson(body);
  if (!j || readJson(*j, r)) {
    s.readable = false;
    s.worst = static_cast<int>(monitor::Status::Unknown);
    return s;
  }
  s.agentVersion = r.Version;
  s.elevated = r.Elevated;
  s.configVersion = r.ConfigVersion;
  monitor::Status worst = monitor::Status::OK;
  for (const auto& c : r.Checks) {
    // A status above 3 counts in the last slot instead of indexing past the array.
    s.counts[std::min<size_t>(static_cast<size_t>(c.status), 3)]++;
    // Strictly greater, so the first check at the worst status stays: of 0, 3, 3 the second is
    // named.
    if (c.status > worst) {
      s.worstCheck = c.ID;
      s.worstMessage = c.Msg;
    }
    worst = monitor::Worst(worst, c.status);
    if (s.checks.size() < kMaxTrackedChecks)
      s.checks.push_back({c.ID, c.Type, static_cast<int>(c.status), cutText(c.Msg, kMaxTrackedMessage)});
  }
  s.worst = static_cast<int>(worst);
  return s;
}

}  // namespace korvid::cp

// The queries behind the fleet pages: one statement for the whole fleet, so
// that a thousand machines cost one pass over two indexes.
#include "sql.h"
#include "storage.h"

namespace korvid::cp {

namespace {

// The summary columns from received_ms to readable, starting at column first.
ReportSummary readSummary(const Statement& s, int first) {
  ReportSummary sum;
  sum.receivedMs = s.columnInt(first);
  sum.worst = static_cast<int>(s.columnInt(first + 1));
  // The four counts follow the order of kSummaryColumns: ok, unknown, warn, crit, at first + 2 to
  // first + 5.
  for (int i = 0; i < 4; ++i) sum.counts[i] = s.columnInt(first + 2 + i);
  sum.agentVersion = s.columnText(first + 6);
  sum.elevated = s.columnInt(first + 7) != 0;
  sum.configVersion = s.columnText(first + 8);
  sum.intervalSeconds = s.columnInt(first + 9);
  sum.readable = s.columnInt(first + 10) != 0;
  return sum;
}

// readSummary takes these by offset, so both must keep the same order. A query using them has to
// name report_summaries as s.
constexpr const char* kSummaryColumns =
    "s.received_ms, s.worst, s.n_ok, s.n_unknown, s.n_warn, s.n_crit, s.agent_version, s.elevated,"
    " s.config_version, s.interval_s, s.readable";

}  // namespace

// The left joins keep a machine that has never reported. The subquery picks the highest report_id
// of each machine, so a machine gives one row and not one per report.
Result<std::vector<FleetRow>> Storage::fleet() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_,
              std::string("SELECT m.id, m.fleet, m.host, m.enrolled_at, s.report_id, r.received_at, ") +
                  kSummaryColumns +
                  " FROM machines m"
              " LEFT JOIN report_summaries s"
              "  ON s.report_id = (SELECT max(report_id) FROM report_summaries WHERE machine = m.id)"
              " LEFT JOIN reports r ON r.id = s.report_id");
  std::vector<FleetRow> out;
  while (s.next()) {
    FleetRow row;
    row.machine.id = s.columnText(0);
    row.machine.fleet = s.columnText(1);
    row.machine.host = s.columnText(2);
    row.machine.enrolledAt = s.columnText(3);
    // A null report_id means no summary was joined; the row then goes out with its report fields
    // untouched.
    if (!s.isNull(4)) {
      row.lastReceivedAt = s.columnText(5);
      // Six columns come before the summary in this SELECT, so it starts at 6; in summary() it
      // starts at 0.
      row.last = readSummary(s, 6);
    }
    out.push_back(std::move(row));
  }
  if (s.error()) return s.error();
  return out;
}

// An unknown report is not an error: it gives an empty optional, while a failed read gives the
// error.
Result<std::optional<ReportSummary>> Storage::summary(int64_t reportId) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string("SELECT ") + kSummaryColumns + " FROM report_summaries s WHERE s.report_id = ?1");
  s.integer(1, reportId);
  if (s.next()) return std::optional<ReportSummary>(readSummary(s, 0));
  if (s.error()) return s.error();
  return std::optional<ReportSummary>();
}

// The bound is inclusive and the pairs of time and status come oldest first; a machine without
// reports in that span gives an empty vector.
Result<std::vector<std::pair<int64_t, int>>> Storage::worstSince(const std::string& machine, int64_t sinceMs) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_,
              "SELECT received_ms, worst FROM report_summaries WHERE machine = ?1 AND received_ms >= ?2"
              " ORDER BY received_ms");
  s.text(1, machine).integer(2, sinceMs);
  std::vector<std::pair<int64_t, int>> out;
  while (s.next()) out.emplace_back(s.columnInt(0), static_cast<int>(s.columnInt(1)));
  if (s.error()) return s.error();
  return out;
}

}  // namespace korvid::cp

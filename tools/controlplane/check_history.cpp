/*
 * Keeps two tables in step: one row per check with its current status, and a log with one row per
 * change. Each incoming report is compared with the kept rows, and only differences are written to
 * both. The readers then serve the log and the kept rows without touching the reports.
 */
#include "check_history.h"

#include <unordered_map>
#include <unordered_set>

#include "sql.h"

namespace korvid::cp {

namespace {

// Writes the log row first, then the kept state, which is inserted or overwritten under its key
// (machine, check_id). The two agree only if the caller's transaction takes both or neither.
Error writeChange(SqlConnection& db, const std::string& machine, int64_t atMs, const CheckSeen& c) {
  Statement change(db,
                   "INSERT INTO check_changes (machine, check_id, at_ms, status, message) VALUES (?1, ?2, ?3, ?4, ?5)");
  change.text(1, machine).text(2, c.id).integer(3, atMs).integer(4, c.status).text(5, c.message);
  if (Error e = change.run()) return e;
  Statement state(db,
                  "INSERT INTO check_states (machine, check_id, type, status, message, since_ms)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                  " ON CONFLICT (machine, check_id) DO UPDATE SET type = excluded.type, status = excluded.status,"
                  " message = excluded.message, since_ms = excluded.since_ms");
  state.text(1, machine).text(2, c.id).text(3, c.type).integer(4, c.status).text(5, c.message).integer(6, atMs);
  return state.run();
}

}  // namespace

Error recordCheckChanges(SqlConnection& db, const std::string& machine, int64_t atMs, const std::vector<CheckSeen>& checks) {
  // Loaded whole in its own scope, so the reading statement is gone before writeChange alters the
  // same table. A machine without rows gives an empty map, and every check then counts as a
  // change.
  std::unordered_map<std::string, std::pair<int, std::string>> kept;  // id -> status, type
  {
    Statement q(db, "SELECT check_id, status, type FROM check_states WHERE machine = ?1");
    q.text(1, machine);
    while (q.next()) kept.emplace(q.columnText(0), std::make_pair(static_cast<int>(q.columnInt(1)), q.columnText(2)));
    if (q.error()) return q.error();
  }
  std::unordered_set<std::string> seen;
  for (const CheckSeen& c : checks) {
    if (!seen.insert(c.id).second) continue;  // a repeated identifier: its first check counts
    auto it = kept.find(c.id);
    // Only the status decides. A check that stays at the same status with a new message writes
    // nothing, so the kept message, type and since_ms are those of the last change, not of the
    // latest report.
    if (it != kept.end() && it->second.first == c.status) continue;
    if (Error e = writeChange(db, machine, atMs, c)) return e;
  }
  // A check the report no longer carries is marked absent once.
  for (const auto& [id, state] : kept) {
    // The kept type is carried over, since the absent row replaces the old one and the page still
    // needs the type to tell why a check is missing.
    if (seen.count(id) || state.first == kCheckAbsent) continue;
    if (Error e = writeChange(db, machine, atMs, CheckSeen{id, state.second, kCheckAbsent, ""})) return e;
  }
  return {};
}

Result<std::vector<CheckChange>> readCheckChanges(SqlConnection& db, const std::string& machine, int64_t sinceMs,
                                                  size_t limit) {
  // The limit cuts after sorting by check, so what falls off is the tail of the last identifiers,
  // not the oldest changes overall. The id settles equal times: the row inserted later comes
  // first.
  Statement s(db,
              "SELECT check_id, at_ms, status, message FROM check_changes WHERE machine = ?1 AND at_ms >= ?2"
              " ORDER BY check_id, at_ms DESC, id DESC LIMIT ?3");
  s.text(1, machine).integer(2, sinceMs).integer(3, static_cast<int64_t>(limit));
  std::vector<CheckChange> out;
  while (s.next()) out.push_back({s.columnText(0), s.columnInt(1), static_cast<int>(s.columnInt(2)), s.columnText(3)});
  if (s.error()) return s.error();
  return out;
}

// Absent checks are among the rows, with kCheckAbsent as their status; a caller that wants only
// reported ones must skip them.
Result<std::vector<CheckState>> readCheckStates(SqlConnection& db, const std::string& machine) {
  Statement s(db,
              "SELECT check_id, type, status, message, since_ms FROM check_states WHERE machine = ?1 ORDER BY check_id");
  s.text(1, machine);
  std::vector<CheckState> out;
  while (s.next())
    out.push_back({s.columnText(0), s.columnText(1), static_cast<int>(s.columnInt(2)), s.columnText(3),
                   s.columnInt(4)});
  if (s.error()) return s.error();
  return out;
}

}  // namespace korvid::cp

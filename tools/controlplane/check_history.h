// The history of each check's status: the status each check of a machine
// last had, and every change of it, written with the report that made it.
// A page reads a machine's timeline from here without reading old reports.
#pragma once


#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "report_summary.h"
#include "sql.h"

namespace korvid::cp {

// The status of a check that a report no longer carries.
inline constexpr int kCheckAbsent = -1;

struct CheckChange {
  std::string checkId;
  int64_t atMs = 0;
  int status = 0;  // kCheckAbsent when the check stopped being reported
  std::string message;
};

struct CheckState {
  std::string checkId;
  std::string type;
  int status = 0;  // kCheckAbsent when the latest report did not carry it
  std::string message;
  int64_t sinceMs = 0;
};

// Compares the checks of a report received at atMs with the states kept for
// the machine, and records each change (inside the caller's transaction).
Error recordCheckChanges(SqlConnection& db, const std::string& machine, int64_t atMs, const std::vector<CheckSeen>& checks);

// Changes of a machine from sinceMs on, by check, the latest first; at most limit.
Result<std::vector<CheckChange>> readCheckChanges(SqlConnection& db, const std::string& machine, int64_t sinceMs,
                                                  size_t limit);
// The kept state of each check of a machine, by check identifier.
Result<std::vector<CheckState>> readCheckStates(SqlConnection& db, const std::string& machine);

// The schema of the history.
inline constexpr const char* kCheckHistorySchema[] = {
    "CREATE TABLE IF NOT EXISTS check_states ("
    " machine TEXT NOT NULL, check_id TEXT NOT NULL, type TEXT NOT NULL, status INTEGER NOT NULL,"
    " message TEXT NOT NULL, since_ms INTEGER NOT NULL, PRIMARY KEY (machine, check_id))",
    "CREATE TABLE IF NOT EXISTS check_changes ("
    " id INTEGER PRIMARY KEY, machine TEXT NOT NULL, check_id TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    " status INTEGER NOT NULL, message TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS check_changes_machine ON check_changes(machine, check_id, at_ms)",
    "CREATE INDEX IF NOT EXISTS check_changes_time ON check_changes(at_ms)",
};

}  // namespace korvid::cp

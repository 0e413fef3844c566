// `korvid-cp backup FILE`: a consistent copy of the database while korvid-cp
// serves. Copying the file by hand is not one: the latest reports sit in the
// write-ahead log beside it.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::cp {

struct BackupCounts {
  int64_t machines = 0;
  int64_t reports = 0;
};

// Copies the database at dbPath into file with SQLite's online backup (one
// snapshot, writers go on meanwhile): written beside file under a fresh name,
// owner-only, checked for integrity, flushed to disk, then renamed over file,
// so that file is either the old one or a whole new copy.
Result<BackupCounts> backupDatabase(const std::string& dbPath, const std::string& file);

// Runs the subcommand on the arguments after "backup": [-data DIR] FILE.
// Returns the process's exit code (0 done, 1 failed, 2 usage).
int runBackup(const std::vector<std::string>& args, const std::string& defaultDataDir);

}  // namespace korvid::cp

// A database of its own in the test PostgreSQL cluster (scripts/pg-cluster.sh),
// made empty for one test and dropped when its owner goes away, with psql to
// read what korvid-cp wrote there.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::e2e {

class PgDatabase {
 public:
  // A new database in the cluster whose folder is clusterDir (its conninfo
  // file names the cluster); psql's errors go to files under scratchDir.
  static Result<std::unique_ptr<PgDatabase>> Create(const std::string& clusterDir, const std::string& scratchDir);
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // What korvid-cp's -db takes: the cluster's URI naming this database.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& name() const { return name_; }

  // The rows of one statement's result, the columns of a row joined by a tab.
  Result<std::vector<std::string>> query(const std::string& sql,
                                         std::chrono::milliseconds within = std::chrono::seconds(30)) const;

 private:
  PgDatabase() = default;
  // sql run as one statement on the database that conninfo names.
  static Result<std::vector<std::string>> run(const std::string& conninfo, const std::string& sql,
                                              const std::string& stderrPath, std::chrono::milliseconds within);

  std::string clusterConninfo_, conninfo_, name_, scratchDir_;
};

}  // namespace korvid::e2e

/*
 * Makes, queries and drops a test database by running each statement in its own psql child
 * process, all through run(). Create rewrites the cluster's URI to name the new database; query()
 * connects with that URI. CREATE and DROP connect with the cluster's own URI, since PostgreSQL
 * cannot drop the database a session is connected to.
 */
#include "e2e/pg_database.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "e2e/child_process.h"

namespace korvid::e2e {

namespace {

constexpr const char* kPsql = "/usr/lib/postgresql/15/bin/psql";

// "korvid_t<pid>_<n>_<random>": unique across the test processes that share the cluster.
std::string freshName() {
  // The counter tells apart names made in one process; the random part helps when a later process
  // gets the same pid.
  static std::atomic<int> counter = 0;
  std::random_device rd;
  return "korvid_t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

Result<std::unique_ptr<PgDatabase>> PgDatabase::Create(const std::string& clusterDir, const std::string& scratchDir) {
  std::string conninfo = readFile((std::filesystem::path(clusterDir) / "conninfo").string());
  while (!conninfo.empty() && (conninfo.back() == '\n' || conninfo.back() == '\r')) conninfo.pop_back();
  if (conninfo.empty())
    return Error::New("no test PostgreSQL cluster in " + clusterDir + " (start one: scripts/pg-cluster.sh start " +
                      clusterDir + ")");
  // The cluster's URI names the database "korvid": the new one takes its place.
  const std::string base = "/korvid?";
  // The match includes the "?", so a URI without parameters is refused. For example,
  // ".../korvid?a=b" becomes ".../korvid_t12_1_345?a=b".
  const size_t at = conninfo.find(base);
  if (at == std::string::npos) return Error::New("unexpected conninfo " + conninfo);

  auto db = std::unique_ptr<PgDatabase>(new PgDatabase());
  db->clusterConninfo_ = conninfo;
  db->scratchDir_ = scratchDir;
  db->name_ = freshName();
  db->conninfo_ = conninfo.substr(0, at) + "/" + db->name_ + "?" + conninfo.substr(at + base.size());
  // Bytewise text order, as korvid-cp's SQLite database sorts.
  auto made = run(conninfo,
                  "CREATE DATABASE " + db->name_ + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
                  (std::filesystem::path(scratchDir) / "psql-create.log").string(), std::chrono::seconds(30));
  // The destructor also runs on this early return, and an empty name makes it skip the DROP.
  if (!made) {
    db->name_.clear();  // nothing to drop
    return made.error();
  }
  return db;
}

PgDatabase::~PgDatabase() {
  if (name_.empty()) return;
  // FORCE: a korvid-cp killed by the test may have left its sessions behind.
  (void)run(clusterConninfo_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)",
            (std::filesystem::path(scratchDir_) / "psql-drop.log").string(), std::chrono::seconds(30));
}

Result<std::vector<std::string>> PgDatabase::query(const std::string& sql, std::chrono::milliseconds within) const {
  return run(conninfo_, sql, (std::filesystem::path(scratchDir_) / "psql-query.log").string(), within);
}

Result<std::vector<std::string>> PgDatabase::run(const std::string& conninfo, const std::string& sql,
                                                 const std::string& stderrPath, std::chrono::milliseconds within) {
  // -X ignores psqlrc; -A, -t and -q leave only the rows on standard output, so a line read is a
  // row. CREATE DATABASE cannot run in a transaction, so it must be the only statement in its -c.
  auto psql = ChildProcess::Start({kPsql, "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-F", "\t", "-d", conninfo,
                                   "-c", sql},
                                  stderrPath);
  if (!psql) return psql.error();
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Reading and exit share one deadline: if rows take 29 of 30 seconds, one is left for the exit.
  // It stops at zero.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  std::vector<std::string> rows;
  while (auto line = (*psql)->readLine(left())) rows.push_back(*line);
  const auto code = (*psql)->waitExit(left());
  if (!code) return Error::New("psql took longer than its time: " + sql);
  if (*code != 0) return Error::New("psql failed on " + sql + ": " + readFile(stderrPath));
  return rows;
}

}  // namespace korvid::e2e

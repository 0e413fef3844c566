/*
 * Copies a live SQLite database into a new single file and reads the command line that asks for
 * it. The copy is built under a temporary name, checked and counted there, and only one that
 * passed is flushed and renamed to the name the caller gave. Errors travel up as values: a failing
 * step ends the work, the temporary file is removed and a file already at the target stays as it
 * was. The command turns the outcome into printed text and an exit code.
 */
#include "backup.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "sqlite_engine.h"
#include "storage.h"

namespace korvid::cp {

namespace {

// How long the copy may go on finding the database busy.
constexpr int kBusyMs = 10'000;

Error syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Error::New(path + ": cannot open to flush");
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok ? Error() : Error::New(path + ": flush failed");
}

// The table name goes into the SQL as it stands, since a name cannot be a bound parameter; the
// callers here pass literals.
Result<int64_t> countOf(SqlConnection& db, const char* table) {
  Statement s(db, std::string("SELECT count(*) FROM ") + table);
  if (s.next()) return s.columnInt(0);
  if (s.error()) return s.error();
  return int64_t{0};
}

// Copies src into the new file at path and checks the copy.
Result<BackupCounts> copyInto(sqlite3* src, const std::string& path) {
  auto dst = openDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE);
  if (!dst) return dst.error();
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  sqlite3_backup* b = sqlite3_backup_init(dst->get(), "main", src, "main");
  if (!b) return Error::New(std::string("backup: ") + sqlite3_errmsg(dst->get()));
  int rc = SQLITE_OK;
  // All pages in one step: one snapshot of the source, however busy it is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
  do {
    // With -1 the step takes all remaining pages, so success is SQLITE_DONE. Busy or locked is
    // tried again after 50 ms until kBusyMs has passed; another error ends the loop at once.
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while ((rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < until);
  // Runs after a failure too, and before dst is used for anything else: SQLite forbids other calls
  // on the destination connection while a backup is open on it.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return Error::New(std::string("backup: ") + sqlite3_errstr(rc));
  // A single file, with nothing left in a log beside it.
  auto copy = borrowSqlite(dst->get());
  if (Error e = runSql(*copy, "PRAGMA journal_mode=DELETE")) return e;
  Statement check(*copy, "PRAGMA integrity_check");
  // A sound database gives the single row "ok"; otherwise the first row already describes a
  // problem, so one row decides.
  if (!check.next() || check.columnText(0) != "ok")
    return Error::New("the copy fails its integrity check" + (check.error() ? ": " + check.error().text() : ""));
  // Counted in the copy, not the source, which may have gained rows since the snapshot.
  auto machines = countOf(*copy, "machines");
  if (!machines) return machines.error();
  auto reports = countOf(*copy, "reports");
  if (!reports) return reports.error();
  return BackupCounts{*machines, *reports};
}

}  // namespace

Result<BackupCounts> backupDatabase(const std::string& dbPath, const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(dbPath, ec)) return Error::New("no database at " + dbPath);
  // Compares the files themselves, so a link or another spelling of the path is caught too; a
  // target that does not exist yet is not equivalent.
  if (fs::equivalent(dbPath, file, ec)) return Error::New(file + " is the database itself");
  // Read only, so that a copy never changes what it copies; the log beside
  // the file is read through the shared memory a running korvid-cp keeps.
  auto src = openDatabase(dbPath, SQLITE_OPEN_READONLY);
  if (!src) return src.error();

  const fs::path target = fs::absolute(file, ec);
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  // For /b/cp.db this gives /b/.cp.db.<16 hex digits>.partial. It must be in the target's own
  // folder, because a rename cannot cross file systems.
  const std::string partial = (target.parent_path() / ("." + target.filename().string() + "." + hex + ".partial")).string();
  auto counts = copyInto(src->get(), partial);
  Error done = counts ? syncPath(partial, O_RDONLY) : counts.error();
  // An Error that tests false means success. The flush comes before the rename, or a power cut
  // could leave the final name on unwritten data.
  if (!done) {
    fs::rename(partial, target, ec);
    if (ec) done = Error::New(target.string() + ": " + ec.message());
  }
  if (done) {
    fs::remove(partial, ec);
    return done;
  }
  // The copy is in place by now, so a folder that cannot be flushed does not turn success into
  // failure.
  ignoreError(syncPath(target.parent_path().string(), O_RDONLY | O_DIRECTORY));  // the rename itself
  return *counts;
}

int runBackup(const std::vector<std::string>& args, const std::string& defaultDataDir) {
  std::string dataDir = defaultDataDir, file;
  // The flag may stand before or after FILE, and the last folder given wins. The comma in each
  // failing return prints the message first, then yields the exit code.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-data" || a == "--data") {
      if (i + 1 == args.size()) return std::cerr << "korvid-cp backup: -data needs a folder\n", 2;
      dataDir = args[++i];
    } else if (a.rfind("-data=", 0) == 0 || a.rfind("--data=", 0) == 0) {
      dataDir = a.substr(a.find('=') + 1);
    } else if (!a.empty() && a[0] == '-') {
      return std::cerr << "korvid-cp backup: unknown flag " << a << "\nusage: korvid-cp backup [-data DIR] FILE\n", 2;
    } else if (file.empty()) {
      file = a;
    } else {
      return std::cerr << "korvid-cp backup: one FILE only\nusage: korvid-cp backup [-data DIR] FILE\n", 2;
    }
  }
  if (file.empty()) return std::cerr << "usage: korvid-cp backup [-data DIR] FILE\n", 2;
  auto counts = backupDatabase((std::filesystem::path(dataDir) / "korvid-cp.db").string(), file);
  if (!counts) return std::cerr << "korvid-cp backup: " << counts.error().text() << "\n", 1;
  std::cout << "korvid-cp backup: " << file << " (" << counts->machines << " machine(s), " << counts->reports
            << " report(s))\n";
  return 0;
}

}  // namespace korvid::cp

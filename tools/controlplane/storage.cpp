#include "storage.h"

#include <algorithm>
#include <string_view>

namespace korvid::cp {

const Error& ErrHostEnrolled() {
  static const Error e = Error::New("host already enrolled in this fleet");
  return e;
}

namespace {

Error dbError(sqlite3* db, std::string_view what) {
  return Error::New("sqlite " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// One prepared statement, finalised on every way out. Parameters are bound by
// position, never spliced into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      err_ = dbError(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int i, std::string_view v) {
    if (!err_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      err_ = dbError(db_, "bind");
    return *this;
  }
  Statement& blob(int i, const void* p, size_t n) {
    if (!err_ && sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_TRANSIENT) != SQLITE_OK)
      err_ = dbError(db_, "bind");
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    if (!err_ && sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) err_ = dbError(db_, "bind");
    return *this;
  }

  // True while a row is available; false at the end or on an error (see error()).
  bool next() {
    if (err_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) err_ = dbError(db_, "step");
    return false;
  }
  Error run() {
    while (next()) {
    }
    return err_;
  }
  const Error& error() const { return err_; }

  std::string columnText(int i) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  std::string columnBlob(int i) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  Error err_;
};

constexpr std::string_view kSchema[] = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS machines ("
    " id TEXT PRIMARY KEY, fleet TEXT NOT NULL, host TEXT NOT NULL,"
    " public_key BLOB NOT NULL, enrolled_at TEXT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS machines_fleet_host ON machines(fleet, host) WHERE host <> ''",
    "CREATE TABLE IF NOT EXISTS reports ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, machine TEXT NOT NULL,"
    " fleet TEXT NOT NULL, auth TEXT NOT NULL, status INTEGER NOT NULL, body BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS reports_machine ON reports(machine, id)",
};

MachineRow readMachine(const Statement& s) {
  MachineRow m;
  m.id = s.columnText(0);
  m.fleet = s.columnText(1);
  m.host = s.columnText(2);
  std::string key = s.columnBlob(3);
  std::copy_n(key.begin(), std::min(key.size(), m.publicKey.size()), m.publicKey.begin());
  m.enrolledAt = s.columnText(4);
  return m;
}

}  // namespace

Result<std::unique_ptr<Storage>> Storage::Open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  DbHandle db(raw);  // sqlite3 hands out a handle even when opening fails
  if (rc != SQLITE_OK)
    return Error::New("database " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  // Another process (the sqlite3 shell, a test) may read the file meanwhile.
  sqlite3_busy_timeout(db.get(), 5000);
  for (std::string_view sql : kSchema) {
    Statement s(db.get(), sql);
    if (Error e = s.run()) return Error::Wrap("database " + path + ": " + e.text(), e);
  }
  return std::unique_ptr<Storage>(new Storage(std::move(db)));
}

Error Storage::addMachine(const MachineRow& m) {
  std::lock_guard lock(mu_);
  if (!m.host.empty()) {
    Statement q(db_.get(), "SELECT 1 FROM machines WHERE fleet = ?1 AND host = ?2");
    q.text(1, m.fleet).text(2, m.host);
    if (q.next()) return ErrHostEnrolled();
    if (q.error()) return q.error();
  }
  Statement s(db_.get(),
              "INSERT INTO machines (id, fleet, host, public_key, enrolled_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.text(1, m.id).text(2, m.fleet).text(3, m.host).blob(4, m.publicKey.data(), m.publicKey.size()).text(5, m.enrolledAt);
  return s.run();
}

Result<std::optional<MachineRow>> Storage::machine(const std::string& id) {
  std::lock_guard lock(mu_);
  Statement s(db_.get(), "SELECT id, fleet, host, public_key, enrolled_at FROM machines WHERE id = ?1");
  s.text(1, id);
  if (s.next()) return std::optional<MachineRow>(readMachine(s));
  if (s.error()) return s.error();
  return std::optional<MachineRow>();
}

Result<std::vector<MachineRow>> Storage::machines() {
  std::lock_guard lock(mu_);
  Statement s(db_.get(), "SELECT id, fleet, host, public_key, enrolled_at FROM machines ORDER BY enrolled_at, id");
  std::vector<MachineRow> out;
  while (s.next()) out.push_back(readMachine(s));
  if (s.error()) return s.error();
  return out;
}

Result<int64_t> Storage::addReport(const ReportRow& r) {
  std::lock_guard lock(mu_);
  Statement s(db_.get(),
              "INSERT INTO reports (received_at, machine, fleet, auth, status, body)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.text(1, r.receivedAt).text(2, r.machine).text(3, r.fleet).text(4, r.auth).integer(5, r.status);
  s.blob(6, r.body.data(), r.body.size());
  if (Error e = s.run()) return e;
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

Result<std::vector<ReportRow>> Storage::reports(const std::string& machine) {
  std::lock_guard lock(mu_);
  Statement s(db_.get(),
              "SELECT id, received_at, machine, fleet, auth, status, body FROM reports"
              " WHERE machine = ?1 ORDER BY id");
  s.text(1, machine);
  std::vector<ReportRow> out;
  while (s.next()) {
    ReportRow r;
    r.id = s.columnInt(0);
    r.receivedAt = s.columnText(1);
    r.machine = s.columnText(2);
    r.fleet = s.columnText(3);
    r.auth = s.columnText(4);
    r.status = static_cast<int>(s.columnInt(5));
    r.body = s.columnBlob(6);
    out.push_back(std::move(r));
  }
  if (s.error()) return s.error();
  return out;
}

}  // namespace korvid::cp

#include "storage.h"

#include <cstring>

#include <algorithm>
#include <string_view>

#include "base/instant.h"
#include "sqlite_statement.h"

namespace korvid::cp {

const Error& ErrHostEnrolled() {
  static const Error e = Error::New("host already enrolled in this fleet");
  return e;
}

namespace {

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
    "CREATE TABLE IF NOT EXISTS report_summaries ("
    " report_id INTEGER PRIMARY KEY, machine TEXT NOT NULL, received_ms INTEGER NOT NULL,"
    " worst INTEGER NOT NULL, n_ok INTEGER NOT NULL, n_unknown INTEGER NOT NULL, n_warn INTEGER NOT NULL,"
    " n_crit INTEGER NOT NULL, agent_version TEXT NOT NULL, elevated INTEGER NOT NULL,"
    " config_version TEXT NOT NULL, interval_s INTEGER NOT NULL, readable INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS report_summaries_machine ON report_summaries(machine, report_id)",
    "CREATE INDEX IF NOT EXISTS report_summaries_time ON report_summaries(machine, received_ms)",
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

ReportRow readReport(const Statement& s) {
  ReportRow r;
  r.id = s.columnInt(0);
  r.receivedAt = s.columnText(1);
  r.machine = s.columnText(2);
  r.fleet = s.columnText(3);
  r.auth = s.columnText(4);
  r.status = static_cast<int>(s.columnInt(5));
  r.body = s.columnBlob(6);
  return r;
}

Error insertSummary(sqlite3* db, int64_t reportId, const std::string& machine, const ReportSummary& summary) {
  Statement t(db,
              "INSERT INTO report_summaries (report_id, machine, received_ms, worst, n_ok, n_unknown, n_warn,"
              " n_crit, agent_version, elevated, config_version, interval_s, readable)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  t.integer(1, reportId).text(2, machine).integer(3, summary.receivedMs).integer(4, summary.worst);
  for (int i = 0; i < 4; ++i) t.integer(5 + i, summary.counts[i]);
  t.text(9, summary.agentVersion).integer(10, summary.elevated).text(11, summary.configVersion);
  t.integer(12, summary.intervalSeconds).integer(13, summary.readable);
  return t.run();
}

// A database written before summaries were kept: the latest report of each
// machine without one is summarised once, so that the fleet page shows it.
Error summarizeOldReports(sqlite3* db) {
  std::vector<ReportRow> todo;
  {
    Statement s(db,
                "SELECT id, received_at, machine, fleet, auth, status, body FROM reports r"
                " WHERE machine <> '' AND id = (SELECT max(id) FROM reports WHERE machine = r.machine)"
                " AND NOT EXISTS (SELECT 1 FROM report_summaries WHERE machine = r.machine)");
    while (s.next()) todo.push_back(readReport(s));
    if (s.error()) return s.error();
  }
  for (const ReportRow& r : todo) {
    auto at = Instant::parseRFC3339(r.receivedAt);
    const int64_t ms = at ? at->unixNanos() / 1'000'000 : 0;
    if (Error e = insertSummary(db, r.id, r.machine, summarizeReport(r.body, Answer{}, ms))) return e;
  }
  return {};
}

Result<int64_t> insertReport(sqlite3* db, const ReportRow& r, const ReportSummary* summary) {
  Statement s(db,
              "INSERT INTO reports (received_at, machine, fleet, auth, status, body)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.text(1, r.receivedAt).text(2, r.machine).text(3, r.fleet).text(4, r.auth).integer(5, r.status);
  s.blob(6, r.body.data(), r.body.size());
  if (Error e = s.run()) return e;
  const int64_t id = sqlite3_last_insert_rowid(db);
  if (!summary) return id;
  if (Error e = insertSummary(db, id, r.machine, *summary)) return e;
  return id;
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
  if (Error e = summarizeOldReports(db.get())) return Error::Wrap("database " + path + ": " + e.text(), e);
  return std::unique_ptr<Storage>(new Storage(std::move(db)));
}

Result<std::string> Storage::enrolMachine(const MachineRow& m) {
  std::lock_guard lock(mu_);
  // The same host with the same key is an enrolment whose answer was lost: it
  // gets its identifier again. Another key for a known host name is refused.
  Statement q(db_.get(), "SELECT id, public_key FROM machines WHERE fleet = ?1 AND host = ?2");
  q.text(1, m.fleet).text(2, m.host);
  while (q.next()) {
    std::string key = q.columnBlob(1);
    if (key.size() == m.publicKey.size() && std::memcmp(key.data(), m.publicKey.data(), key.size()) == 0)
      return q.columnText(0);
    if (!m.host.empty()) return ErrHostEnrolled();
  }
  if (q.error()) return q.error();
  Statement s(db_.get(),
              "INSERT INTO machines (id, fleet, host, public_key, enrolled_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.text(1, m.id).text(2, m.fleet).text(3, m.host).blob(4, m.publicKey.data(), m.publicKey.size()).text(5, m.enrolledAt);
  if (Error e = s.run()) return e;
  return m.id;
}

Error Storage::addMachine(const MachineRow& m) {
  Result<std::string> id = enrolMachine(m);
  return id ? Error() : id.error();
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

Result<int64_t> Storage::addReport(const ReportRow& r, const ReportSummary* summary) {
  std::lock_guard lock(mu_);
  if (Error e = Statement(db_.get(), "BEGIN").run()) return e;
  auto id = insertReport(db_.get(), r, summary);
  if (!id) {
    Statement(db_.get(), "ROLLBACK").run();
    return id;
  }
  if (Error e = Statement(db_.get(), "COMMIT").run()) {
    Statement(db_.get(), "ROLLBACK").run();
    return e;
  }
  return id;
}

Result<std::vector<ReportRow>> Storage::reports(const std::string& machine) {
  std::lock_guard lock(mu_);
  Statement s(db_.get(),
              "SELECT id, received_at, machine, fleet, auth, status, body FROM reports"
              " WHERE machine = ?1 ORDER BY id");
  s.text(1, machine);
  std::vector<ReportRow> out;
  while (s.next()) out.push_back(readReport(s));
  if (s.error()) return s.error();
  return out;
}

Result<std::optional<ReportRow>> Storage::latestReport(const std::string& machine) {
  std::lock_guard lock(mu_);
  Statement s(db_.get(),
              "SELECT id, received_at, machine, fleet, auth, status, body FROM reports"
              " WHERE machine = ?1 ORDER BY id DESC LIMIT 1");
  s.text(1, machine);
  if (s.next()) return std::optional<ReportRow>(readReport(s));
  if (s.error()) return s.error();
  return std::optional<ReportRow>();
}

}  // namespace korvid::cp

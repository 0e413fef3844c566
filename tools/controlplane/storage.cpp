#include "storage.h"

#include <cstring>

#include <algorithm>
#include <string_view>

#include "auth.h"
#include "base/instant.h"
#include "check_history.h"
#include "host_name.h"
#include "postgres_engine.h"
#include "sql.h"
#include "sqlite_engine.h"
#include "storage_alerts.h"

namespace korvid::cp {

const Error& ErrHostEnrolled() {
  static const Error e = Error::New("host already enrolled in this fleet");
  return e;
}

const Error& ErrSignatureUsed() {
  static const Error e = Error::New("signature already used");
  return e;
}

const Error& ErrPendingChanged() {
  static const Error e = Error::New("this re-enrolment was decided already or holds another key");
  return e;
}

const Error& ErrNoLiveMachine() {
  static const Error e = Error::New("no such machine, or retired already");
  return e;
}

namespace {

constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS machines ("
    " id TEXT PRIMARY KEY, fleet TEXT NOT NULL, host TEXT NOT NULL,"
    " public_key BLOB NOT NULL, enrolled_at TEXT NOT NULL, host_key TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS reports ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, machine TEXT NOT NULL,"
    " fleet TEXT NOT NULL, auth TEXT NOT NULL, status INTEGER NOT NULL, body BLOB NOT NULL,"
    " inventory_id INTEGER, inventory_at INTEGER)",
    "CREATE INDEX IF NOT EXISTS reports_machine ON reports(machine, id)",
    "CREATE TABLE IF NOT EXISTS report_summaries ("
    " report_id INTEGER PRIMARY KEY, machine TEXT NOT NULL, received_ms INTEGER NOT NULL,"
    " worst INTEGER NOT NULL, n_ok INTEGER NOT NULL, n_unknown INTEGER NOT NULL, n_warn INTEGER NOT NULL,"
    " n_crit INTEGER NOT NULL, agent_version TEXT NOT NULL, elevated INTEGER NOT NULL,"
    " config_version TEXT NOT NULL, interval_s INTEGER NOT NULL, readable INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS report_summaries_machine ON report_summaries(machine, report_id)",
    "CREATE INDEX IF NOT EXISTS report_summaries_time ON report_summaries(machine, received_ms)",
    // One row per machine and inventory version; reports point at it.
    "CREATE TABLE IF NOT EXISTS inventories ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, machine TEXT NOT NULL, version TEXT NOT NULL,"
    " body BLOB NOT NULL, UNIQUE (machine, version))",
    // Signatures accepted, kept while their time stamp could still pass.
    "CREATE TABLE IF NOT EXISTS used_signatures ("
    " machine TEXT NOT NULL, sig BLOB NOT NULL, expires_ms INTEGER NOT NULL, PRIMARY KEY (machine, sig))",
    "CREATE INDEX IF NOT EXISTS used_signatures_expiry ON used_signatures(expires_ms)",
    // A known host name enrolling with a new key, until the operator decides.
    "CREATE TABLE IF NOT EXISTS pending_enrolments ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, fleet TEXT NOT NULL, host_key TEXT NOT NULL, host TEXT NOT NULL,"
    " address TEXT NOT NULL, public_key BLOB NOT NULL, old_machine TEXT NOT NULL, first_ms INTEGER NOT NULL,"
    " last_ms INTEGER NOT NULL, attempts INTEGER NOT NULL, UNIQUE (fleet, host_key))",
    // Sessions of the fleet pages: the digest of the cookie's id, never the id.
    "CREATE TABLE IF NOT EXISTS sessions ("
    " digest TEXT PRIMARY KEY, who TEXT NOT NULL, expires_ms INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_expiry ON sessions(expires_ms)",
    "CREATE TABLE IF NOT EXISTS audit_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms INTEGER NOT NULL, who TEXT NOT NULL, action TEXT NOT NULL,"
    " subject TEXT NOT NULL)",
    // Secrets the nodes sharing the database agree on.
    "CREATE TABLE IF NOT EXISTS shared_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// Columns added after a table was first made, for databases written before them.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};
constexpr AddedColumn kAddedColumns[] = {
    {"machines", "host_key", "TEXT NOT NULL DEFAULT ''"},
    {"reports", "inventory_id", "INTEGER"},
    {"reports", "inventory_at", "INTEGER"},
    {"machines", "retired_at", "TEXT"},
};

// Made once the added columns exist.
constexpr std::string_view kLaterSchema[] = {
    "CREATE INDEX IF NOT EXISTS machines_fleet_host_key ON machines(fleet, host_key)",
    "CREATE INDEX IF NOT EXISTS reports_inventory ON reports(inventory_id)",
    // A host name is unique among the live machines of its fleet only: a
    // retired machine keeps its name and history and frees the name.
    "DROP INDEX IF EXISTS machines_fleet_host",
    "CREATE UNIQUE INDEX IF NOT EXISTS machines_live_host ON machines(fleet, host)"
    " WHERE host <> '' AND retired_at IS NULL",
};

constexpr const char* kReportColumns =
    "SELECT r.id, r.received_at, r.machine, r.fleet, r.auth, r.status, r.body, r.inventory_at, i.body"
    " FROM reports r LEFT JOIN inventories i ON i.id = r.inventory_id";

Error addColumns(SqlConnection& db) {
  for (const AddedColumn& c : kAddedColumns) {
    auto exists = db.columnExists(c.table, c.column);
    if (!exists) return exists.error();
    if (*exists) continue;
    const std::string add = std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.declaration;
    if (Error e = runSql(db, db.schemaText(add))) return e;
  }
  return {};
}

// The key a stored name is compared by. Enrolment refuses the names that have
// none; one stored before that (or by a caller that did not ask) keeps its
// bytes as its key.
std::string storedHostKey(const std::string& host) {
  if (host.empty()) return "";
  auto key = hostKey(host);
  return key ? *key : host;
}

// Machines enrolled before host keys were kept get theirs.
Error fillHostKeys(SqlConnection& db) {
  std::vector<std::pair<std::string, std::string>> todo;
  {
    Statement s(db, "SELECT id, host FROM machines WHERE host <> '' AND host_key = ''");
    while (s.next()) todo.emplace_back(s.columnText(0), s.columnText(1));
    if (s.error()) return s.error();
  }
  for (const auto& [id, host] : todo) {
    Statement u(db, "UPDATE machines SET host_key = ?1 WHERE id = ?2");
    u.text(1, storedHostKey(host)).text(2, id);
    if (Error e = u.run()) return e;
  }
  return {};
}

MachineRow readMachine(const Statement& s) {
  MachineRow m;
  m.id = s.columnText(0);
  m.fleet = s.columnText(1);
  m.host = s.columnText(2);
  std::string key = s.columnBlob(3);
  std::copy_n(key.begin(), std::min(key.size(), m.publicKey.size()), m.publicKey.begin());
  m.enrolledAt = s.columnText(4);
  m.retiredAt = s.columnText(5);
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
  // A body stored without its inventory gets it back in its place.
  if (!s.isNull(7) && !s.isNull(8)) {
    const auto at = static_cast<size_t>(s.columnInt(7));
    if (at <= r.body.size()) r.body.insert(at, s.columnBlob(8));
  }
  return r;
}

Error insertSummary(SqlConnection& db, int64_t reportId, const std::string& machine, const ReportSummary& summary) {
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
Error summarizeOldReports(SqlConnection& db) {
  std::vector<ReportRow> todo;
  {
    Statement s(db, std::string(kReportColumns) +
                        " WHERE r.machine <> '' AND r.id = (SELECT max(id) FROM reports WHERE machine = r.machine)"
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

// The inventory row that holds this text for the machine, made when the
// version is new; nothing when the version is already stored with another
// text (the report then keeps its inventory in its own body).
Result<std::optional<int64_t>> inventoryRow(SqlConnection& db, const std::string& machine, const std::string& version,
                                            std::string_view text) {
  {
    Statement q(db, "SELECT id, body FROM inventories WHERE machine = ?1 AND version = ?2");
    q.text(1, machine).text(2, version);
    if (q.next()) {
      if (q.columnBlob(1) != text) return std::optional<int64_t>();
      return std::optional<int64_t>(q.columnInt(0));
    }
    if (q.error()) return q.error();
  }
  Statement add(db, "INSERT INTO inventories (machine, version, body) VALUES (?1, ?2, ?3) RETURNING id");
  add.text(1, machine).text(2, version).blob(3, text.data(), text.size());
  if (!add.next()) return add.error() ? add.error() : Error::New("no inventory row made");
  const int64_t id = add.columnInt(0);
  if (Error e = add.run()) return e;
  return std::optional<int64_t>(id);
}

Result<int64_t> insertReport(SqlConnection& db, const ReportRow& r, const ReportSummary* summary) {
  std::string_view body = r.body;
  std::string cut;
  std::optional<int64_t> inventory;
  if (const auto& part = r.inventory; part && part->at + part->length <= body.size()) {
    auto row = inventoryRow(db, r.machine, part->version, body.substr(part->at, part->length));
    if (!row) return row.error();
    inventory = *row;
    if (inventory) {
      cut = std::string(body.substr(0, part->at)) + std::string(body.substr(part->at + part->length));
      body = cut;
    }
  }
  Statement s(db,
              "INSERT INTO reports (received_at, machine, fleet, auth, status, body, inventory_id, inventory_at)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id");
  s.text(1, r.receivedAt).text(2, r.machine).text(3, r.fleet).text(4, r.auth).integer(5, r.status);
  s.blob(6, body.data(), body.size());
  if (inventory) s.integer(7, *inventory).integer(8, static_cast<int64_t>(r.inventory->at));
  if (!s.next()) return s.error() ? s.error() : Error::New("no report row made");
  const int64_t id = s.columnInt(0);
  if (Error e = s.run()) return e;
  if (!summary) return id;
  if (Error e = insertSummary(db, id, r.machine, *summary)) return e;
  // A body that is not a report says nothing of its checks.
  if (summary->readable && !r.machine.empty())
    if (Error e = recordCheckChanges(db, r.machine, summary->receivedMs, summary->checks)) return e;
  return id;
}

// The schema on either engine, made in one transaction; nodes that start
// together take turns.
Error prepareSchema(SqlConnection& db) {
  return inWriteTransaction(db, [&]() -> Error {
    if (Error e = db.lockUntilEnd("korvid-cp schema")) return e;
    if (Error e = runEach(db, kSchema)) return e;
    if (Error e = addColumns(db)) return e;
    if (Error e = runEach(db, kLaterSchema)) return e;
    if (Error e = runEach(db, kCheckHistorySchema)) return e;
    if (Error e = createAlertTables(db)) return e;
    if (Error e = fillHostKeys(db)) return e;
    return summarizeOldReports(db);
  });
}

}  // namespace

Result<std::unique_ptr<Storage>> Storage::Prepared(std::unique_ptr<SqlConnection> db,
                                                   std::unique_ptr<SqlConnection> reader) {
  if (Error e = prepareSchema(*db)) return e;
  return std::unique_ptr<Storage>(new Storage(std::move(db), std::move(reader)));
}

Result<std::unique_ptr<Storage>> Storage::Open(const std::string& path) {
  auto db = openSqlite(path, false);
  if (!db) return db.error();
  auto reader = openSqlite(path, true);
  if (!reader) return reader.error();
  auto storage = Prepared(std::move(*db), std::move(*reader));
  if (!storage) return Error::Wrap("database " + path + ": " + storage.error().text(), storage.error());
  return storage;
}

Result<std::unique_ptr<Storage>> Storage::OpenPostgres(const std::string& conninfo) {
  if (Error e = checkPostgresTarget(conninfo)) return e;
  auto db = openPostgres(conninfo);
  if (!db) return db.error();
  auto reader = openPostgres(conninfo);
  if (!reader) return reader.error();
  auto storage = Prepared(std::move(*db), std::move(*reader));
  if (!storage) return Error::Wrap("database " + postgresPlace(conninfo) + ": " + storage.error().text(), storage.error());
  return storage;
}

Error Storage::ping() {
  std::lock_guard lock(readMu_);
  return runSql(*readDb_, "SELECT 1");
}

Result<std::string> Storage::sharedSecret(const std::string& name) {
  const std::string hex = randomHex(32);
  std::lock_guard lock(mu_);
  // The first node to ask makes it; the others read what it made.
  Statement make(*db_, "INSERT INTO shared_secrets (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING");
  if (Error e = make.text(1, name).text(2, hex).run()) return e;
  Statement read(*db_, "SELECT value FROM shared_secrets WHERE name = ?1");
  read.text(1, name);
  if (read.next()) return read.columnText(0);
  return read.error() ? read.error() : Error::New("no shared secret " + name);
}

Result<std::string> Storage::enrolMachine(const MachineRow& m, const EnrolmentSource& from) {
  std::lock_guard lock(mu_);
  // The same host with the same key is an enrolment whose answer was lost: it
  // gets its identifier again. Another key for a known host name is refused
  // and waits for the operator.
  const std::string hostKey = storedHostKey(m.host);
  std::string id;
  Error e = inWriteTransaction(*db_, [&]() -> Error {
    // Nodes sharing the database enrol one host name at a time.
    if (Error e = db_->lockUntilEnd("enrol " + m.fleet + "\n" + hostKey)) return e;
    if (!hostKey.empty()) {
      Statement q(*db_,
                  "SELECT id, public_key FROM machines WHERE fleet = ?1 AND host_key = ?2 AND retired_at IS NULL");
      q.text(1, m.fleet).text(2, hostKey);
      if (q.next()) {
        std::string key = q.columnBlob(1);
        if (key.size() == m.publicKey.size() && std::memcmp(key.data(), m.publicKey.data(), key.size()) == 0) {
          id = q.columnText(0);
          return {};
        }
        // Noted for the operator, and kept: the refusal is the answer.
        if (Error e = notePending(m, hostKey, q.columnText(0), from)) return e;
        return {};
      }
      if (q.error()) return q.error();
    }
    Statement s(*db_,
                "INSERT INTO machines (id, fleet, host, public_key, enrolled_at, host_key)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.text(1, m.id).text(2, m.fleet).text(3, m.host).blob(4, m.publicKey.data(), m.publicKey.size());
    s.text(5, m.enrolledAt).text(6, hostKey);
    if (Error e = s.run()) return e;
    // A name freed by hand: what waited for it is settled.
    Statement settled(*db_, "DELETE FROM pending_enrolments WHERE fleet = ?1 AND host_key = ?2");
    settled.text(1, m.fleet).text(2, hostKey);
    if (Error e = settled.run()) return e;
    id = m.id;
    return {};
  });
  if (e) return e;
  if (id.empty()) return ErrHostEnrolled();
  return id;
}

Error Storage::addMachine(const MachineRow& m) {
  Result<std::string> id = enrolMachine(m);
  return id ? Error() : id.error();
}

Result<std::optional<MachineRow>> Storage::machine(const std::string& id) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, "SELECT id, fleet, host, public_key, enrolled_at, retired_at FROM machines WHERE id = ?1");
  s.text(1, id);
  if (s.next()) return std::optional<MachineRow>(readMachine(s));
  if (s.error()) return s.error();
  return std::optional<MachineRow>();
}

Result<std::vector<MachineRow>> Storage::machines() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, "SELECT id, fleet, host, public_key, enrolled_at, retired_at FROM machines ORDER BY enrolled_at, id");
  std::vector<MachineRow> out;
  while (s.next()) out.push_back(readMachine(s));
  if (s.error()) return s.error();
  return out;
}

namespace {
constexpr int64_t kForgetSignaturesEveryMs = 10'000;
}  // namespace

struct Storage::PendingReport {
  const ReportRow& row;
  const ReportSummary* summary;
  const SignatureUse* signature;
  bool done = false;  // under mu_
  Result<int64_t> result = int64_t{0};
};

// Group commit: a report joins the queue, and whoever holds the connection
// next writes every queued report in one transaction, so that one disk flush
// serves all the reports that arrived meanwhile.
Result<int64_t> Storage::addReport(const ReportRow& r, const ReportSummary* summary, const SignatureUse* signature) {
  PendingReport mine{r, summary, signature};
  {
    std::lock_guard queue(queueMu_);
    queued_.push_back(&mine);
  }
  std::lock_guard lock(mu_);
  if (mine.done) return std::move(mine.result);
  std::vector<PendingReport*> batch;
  {
    std::lock_guard queue(queueMu_);
    batch.swap(queued_);
  }
  commitReports(batch);
  return std::move(mine.result);
}

namespace {

// Records a signature; false when it already was and its time is not past.
Result<bool> recordSignature(SqlConnection& db, const SignatureUse& use) {
  Statement s(db,
              "INSERT INTO used_signatures (machine, sig, expires_ms) VALUES (?1, ?2, ?3)"
              " ON CONFLICT (machine, sig) DO UPDATE SET expires_ms = excluded.expires_ms"
              " WHERE used_signatures.expires_ms < ?4");
  s.text(1, use.machine).blob(2, use.sig.data(), use.sig.size()).integer(3, use.expiresMs).integer(4, use.nowMs);
  if (Error e = s.run()) return e;
  return db.changes() == 1;
}

// One report within the batch's transaction, undone alone when it fails.
Result<int64_t> insertOne(SqlConnection& db, const ReportRow& r, const ReportSummary* summary, const SignatureUse* use,
                          const std::vector<WebhookTarget>& webhooks) {
  if (Error e = runSql(db, "SAVEPOINT report")) return e;
  auto undo = [&](Error e) -> Result<int64_t> {
    ignoreError(runSql(db, "ROLLBACK TO report"));  // e is the one to report
    ignoreError(runSql(db, "RELEASE report"));
    return e;
  };
  if (use) {
    auto first = recordSignature(db, *use);
    if (!first) return undo(first.error());
    if (!*first) return undo(ErrSignatureUsed());
  }
  auto id = insertReport(db, r, summary);
  if (!id) return undo(id.error());
  // The alert a changed status makes commits with the report, or not at all.
  if (summary)
    if (Error e = noteReportedStatus(db, r.machine, *summary, webhooks)) return undo(e);
  if (Error e = runSql(db, "RELEASE report")) return undo(e);
  return id;
}

}  // namespace

void Storage::commitReports(const std::vector<PendingReport*>& batch) {
  SqlConnection& db = *db_;
  auto finish = [&](const Error& e) {
    for (PendingReport* p : batch) {
      if (e && p->result) p->result = e;
      p->done = true;
    }
  };
  // Nodes sharing the database lock each machine's rows in the same order,
  // so that two batches never wait for each other in a circle.
  std::vector<PendingReport*> ordered = batch;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PendingReport* a, const PendingReport* b) { return a->row.machine < b->row.machine; });
  Error e = inWriteTransaction(db, [&]() -> Error {
    // Signatures whose time is past could no longer pass the time check: they
    // are forgotten now and then, many rows in one go, by one node at a time.
    int64_t nowMs = 0;
    for (const PendingReport* p : batch)
      if (p->signature) nowMs = std::max(nowMs, p->signature->nowMs);
    if (nowMs - signaturesForgottenMs_ >= kForgetSignaturesEveryMs) {
      signaturesForgottenMs_ = nowMs;
      auto mine = db.tryLockUntilEnd("korvid-cp forget signatures");
      if (!mine) return mine.error();
      if (*mine) {
        Statement forget(db, "DELETE FROM used_signatures WHERE expires_ms < ?1");
        if (Error e = forget.integer(1, nowMs).run()) return e;
      }
    }
    for (PendingReport* p : ordered) p->result = insertOne(db, p->row, p->summary, p->signature, webhooks_);
    return {};
  });
  finish(e);
}

Result<std::vector<ReportRow>> Storage::latestReports(const std::string& machine, size_t count) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kReportColumns) + " WHERE r.machine = ?1 ORDER BY r.id DESC LIMIT ?2");
  s.text(1, machine).integer(2, static_cast<int64_t>(count));
  std::vector<ReportRow> out;
  while (s.next()) out.push_back(readReport(s));
  if (s.error()) return s.error();
  return out;
}

Result<std::vector<CheckChange>> Storage::checkChanges(const std::string& machine, int64_t sinceMs, size_t limit) {
  std::lock_guard lock(readMu_);
  return readCheckChanges(*readDb_, machine, sinceMs, limit);
}

Result<std::vector<CheckState>> Storage::checkStates(const std::string& machine) {
  std::lock_guard lock(readMu_);
  return readCheckStates(*readDb_, machine);
}

Result<std::vector<ReportRow>> Storage::reports(const std::string& machine) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kReportColumns) + " WHERE r.machine = ?1 ORDER BY r.id");
  s.text(1, machine);
  std::vector<ReportRow> out;
  while (s.next()) out.push_back(readReport(s));
  if (s.error()) return s.error();
  return out;
}

Result<std::optional<ReportRow>> Storage::latestReport(const std::string& machine) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kReportColumns) + " WHERE r.machine = ?1 ORDER BY r.id DESC LIMIT 1");
  s.text(1, machine);
  if (s.next()) return std::optional<ReportRow>(readReport(s));
  if (s.error()) return s.error();
  return std::optional<ReportRow>();
}

}  // namespace korvid::cp

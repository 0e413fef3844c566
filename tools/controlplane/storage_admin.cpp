// What the operator decides from the fleet pages, and who decided it: pending
// re-enrolments, retired machines, the pages' sessions and the audit log. Each
// change is written with its audit entry in one transaction.
#include <cstring>

#include "sql.h"
#include "storage.h"

namespace korvid::cp {

namespace {

// Copies no more than the key's size, so a longer blob is cut and a shorter or empty one leaves
// the remaining bytes zero.
PublicKey keyOf(const std::string& blob) {
  PublicKey k{};
  std::memcpy(k.data(), blob.data(), std::min(blob.size(), k.size()));
  return k;
}

// The columns are in the order readPending takes them by index, so the two must change together.
// The left join keeps a pending row in the list even when no machines row has its old_machine id.
// Callers append their own WHERE or ORDER BY.
constexpr const char* kPendingColumns =
    "SELECT p.id, p.fleet, p.host, p.address, p.public_key, p.old_machine, m.public_key, p.first_ms, p.last_ms,"
    " p.attempts FROM pending_enrolments p LEFT JOIN machines m ON m.id = p.old_machine";

PendingEnrolment readPending(const Statement& s) {
  PendingEnrolment p;
  p.id = s.columnInt(0);
  p.fleet = s.columnText(1);
  p.host = s.columnText(2);
  p.address = s.columnText(3);
  p.publicKey = keyOf(s.columnBlob(4));
  p.oldMachine = s.columnText(5);
  p.oldKey = keyOf(s.columnBlob(6));
  p.firstMs = s.columnInt(7);
  p.lastMs = s.columnInt(8);
  p.attempts = s.columnInt(9);
  return p;
}

// Adds one entry and trims the log by id rather than by counting rows. It runs inside the caller's
// transaction, so an error here also undoes the change being logged.
Error insertAudit(SqlConnection& db, const AuditEntry& a) {
  Statement s(db, "INSERT INTO audit_log (at_ms, who, action, subject) VALUES (?1, ?2, ?3, ?4) RETURNING id");
  s.integer(1, a.atMs).text(2, a.who).text(3, a.action).text(4, a.subject);
  if (!s.next()) return s.error() ? s.error() : Error::New("no audit row made");
  const int64_t id = s.columnInt(0);
  if (Error e = s.run()) return e;
  Statement trim(db, "DELETE FROM audit_log WHERE id <= ?1");
  // With a bound of 100,000 entries, the entry with id 100,005 deletes ids up to 5 and leaves 6 to
  // 100,005. Until ids pass 100,000 the limit is zero or less and no positive id matches. Gaps in
  // the ids only make the log shorter than the bound.
  trim.integer(1, id - kMaxAuditEntries);
  return trim.run();
}

// True when the last statement changed a row, else the error given.
Error changedOr(SqlConnection& db, const Error& otherwise) { return db.changes() > 0 ? Error() : otherwise; }

}  // namespace

// Tries to update the row of this fleet and host key first, and inserts one only when there was
// none, so repeated attempts never add rows. A full list is not an error: the result says only
// whether the database failed.
Error Storage::notePending(const MachineRow& m, const std::string& hostKey, const std::string& oldMachine,
                           const EnrolmentSource& from) {
  SqlConnection& db = *db_;
  // The latest attempt is what the operator decides on; a new key starts the
  // count again.
  Statement update(db,
                   "UPDATE pending_enrolments SET host = ?3, address = ?4, old_machine = ?6, last_ms = ?7,"
                   " first_ms = CASE WHEN public_key = ?5 THEN first_ms ELSE ?7 END,"
                   " attempts = CASE WHEN public_key = ?5 THEN attempts + 1 ELSE 1 END, public_key = ?5"
                   " WHERE fleet = ?1 AND host_key = ?2");
  // The CASE expressions see the row as it was before the update, so they compare the stored key
  // with the new one although public_key is set in the same statement. A row at 2 attempts goes to
  // 3 with the same key and keeps first_ms; with another key it goes to 1 and first_ms becomes
  // nowMs.
  update.text(1, m.fleet).text(2, hostKey).text(3, m.host).text(4, from.address);
  update.blob(5, m.publicKey.data(), m.publicKey.size()).text(6, oldMachine).integer(7, from.nowMs);
  if (Error e = update.run()) return e;
  // A changed row means the host was already listed. The bound below is for new rows only, so a
  // known host is still updated when the list is full.
  if (db.changes() > 0) return {};
  Statement insert(db,
                   "INSERT INTO pending_enrolments (fleet, host_key, host, address, public_key, old_machine,"
                   " first_ms, last_ms, attempts) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 1"
                   " WHERE (SELECT count(*) FROM pending_enrolments) < ?8");
  // The SELECT yields its single row only while the count is below the bound: at 199 rows this
  // becomes the 200th, at 200 nothing is inserted and run still succeeds.
  insert.text(1, m.fleet).text(2, hostKey).text(3, m.host).text(4, from.address);
  insert.blob(5, m.publicKey.data(), m.publicKey.size()).text(6, oldMachine).integer(7, from.nowMs);
  insert.integer(8, kMaxPendingEnrolments);
  return insert.run();
}

// The change runs first, so one that fails, for example with ErrPendingChanged, returns before any
// audit entry is written.
Error Storage::changeWithAudit(const std::function<Error()>& change, const AuditEntry& audit) {
  return inWriteTransaction(*db_, [&]() -> Error {
    if (Error e = change()) return e;
    return insertAudit(*db_, audit);
  });
}

// Latest attempt first, with the id settling ties so that the order is stable.
Result<std::vector<PendingEnrolment>> Storage::pendingEnrolments() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kPendingColumns) + " ORDER BY p.last_ms DESC, p.id");
  std::vector<PendingEnrolment> out;
  while (s.next()) out.push_back(readPending(s));
  // next() gives false at the end of the rows and on failure alike, so the error must be checked
  // before the list is taken as complete.
  if (s.error()) return s.error();
  return out;
}

// An unknown id gives an empty optional, not an error; errors are left for the database itself.
Result<std::optional<PendingEnrolment>> Storage::pendingEnrolment(int64_t id) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kPendingColumns) + " WHERE p.id = ?1");
  s.integer(1, id);
  if (s.next()) return std::optional<PendingEnrolment>(readPending(s));
  if (s.error()) return s.error();
  return std::optional<PendingEnrolment>();
}

// Deleting the pending row is both the check and the claim: it succeeds only if the row is still
// what the operator saw, and a second approval of the same row finds nothing to delete.
Error Storage::approveEnrolment(const PendingEnrolment& seen, const std::string& newMachine,
                                const std::string& enrolledAt, const AuditEntry& audit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  return changeWithAudit(
      [&]() -> Error {
        Statement take(db,
                       "DELETE FROM pending_enrolments WHERE id = ?1 AND public_key = ?2 AND old_machine = ?3"
                       " RETURNING fleet, host, host_key");
        // A later attempt with another key rewrites the row under the same id, so the id alone
        // would not show that the operator saw an older key.
        take.integer(1, seen.id).blob(2, seen.publicKey.data(), seen.publicKey.size()).text(3, seen.oldMachine);
        if (!take.next()) return take.error() ? take.error() : ErrPendingChanged();
        // The names come from the deleted row, not from seen, since an attempt with the same key
        // may have changed the host's spelling meanwhile.
        const std::string fleet = take.columnText(0), host = take.columnText(1), hostKey = take.columnText(2);
        if (Error e = take.run()) return e;
        // The old machine gives up the host name before the new one takes it. One that is retired
        // already keeps its earlier date and does not stop the approval.
        Statement retire(db, "UPDATE machines SET retired_at = ?2 WHERE id = ?1 AND retired_at IS NULL");
        retire.text(1, seen.oldMachine).text(2, enrolledAt);
        if (Error e = retire.run()) return e;
        Statement enrol(db,
                        "INSERT INTO machines (id, fleet, host, public_key, enrolled_at, host_key)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        enrol.text(1, newMachine).text(2, fleet).text(3, host);
        enrol.blob(4, seen.publicKey.data(), seen.publicKey.size()).text(5, enrolledAt).text(6, hostKey);
        return enrol.run();
      },
      audit);
}

Error Storage::refuseEnrolment(const PendingEnrolment& seen, const AuditEntry& audit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  return changeWithAudit(
      [&]() -> Error {
        // Unlike an approval, this does not compare old_machine: refusing touches no machine, so a
        // matching key is enough.
        Statement s(db, "DELETE FROM pending_enrolments WHERE id = ?1 AND public_key = ?2");
        s.integer(1, seen.id).blob(2, seen.publicKey.data(), seen.publicKey.size());
        if (Error e = s.run()) return e;
        return changedOr(db, ErrPendingChanged());
      },
      audit);
}

Error Storage::retireMachine(const std::string& id, const std::string& retiredAt, const AuditEntry& audit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  return changeWithAudit(
      [&]() -> Error {
        // The IS NULL condition keeps a second retirement from overwriting the first date; it
        // changes no row and ends in ErrNoLiveMachine.
        Statement s(db, "UPDATE machines SET retired_at = ?2 WHERE id = ?1 AND retired_at IS NULL");
        s.text(1, id).text(2, retiredAt);
        if (Error e = s.run()) return e;
        // This has to come before the next statement, because changes() tells only of the latest
        // one.
        if (Error e = changedOr(db, ErrNoLiveMachine())) return e;
        // The name is free: a key that waited for it enrols at its next attempt.
        Statement settled(db, "DELETE FROM pending_enrolments WHERE old_machine = ?1");
        settled.text(1, id);
        return settled.run();
      },
      audit);
}

// The public key is not selected, so publicKey stays all zero in these rows.
Result<std::vector<MachineRow>> Storage::retiredMachines() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_,
              "SELECT id, fleet, host, enrolled_at, retired_at FROM machines WHERE retired_at IS NOT NULL"
              " ORDER BY retired_at DESC, id");
  std::vector<MachineRow> out;
  while (s.next()) {
    MachineRow m;
    m.id = s.columnText(0);
    m.fleet = s.columnText(1);
    m.host = s.columnText(2);
    m.enrolledAt = s.columnText(3);
    m.retiredAt = s.columnText(4);
    out.push_back(std::move(m));
  }
  if (s.error()) return s.error();
  return out;
}

Error Storage::openSession(const std::string& digest, const std::string& who, int64_t expiresMs,
                           const AuditEntry& audit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  return changeWithAudit(
      [&]() -> Error {
        // Expired sessions go first, so that they do not count towards the bound and push out live
        // ones. The audit entry's time serves as the present.
        Statement expired(db, "DELETE FROM sessions WHERE expires_ms <= ?1");
        expired.integer(1, audit.atMs);
        if (Error e = expired.run()) return e;
        // Past the bound, the sessions that end soonest give way.
        Statement oldest(db,
                         "DELETE FROM sessions WHERE digest IN (SELECT digest FROM sessions"
                         " ORDER BY expires_ms LIMIT (SELECT CASE WHEN count(*) >= ?1 THEN count(*) - ?1 + 1 ELSE 0 END"
                         " FROM sessions))");
        // Makes room for exactly one more: with 1000 sessions the limit is 1000 - 1000 + 1 = 1,
        // leaving 999 before the insert; with 999 it is 0 and none is ended.
        oldest.integer(1, kMaxSessions);
        if (Error e = oldest.run()) return e;
        Statement s(db, "INSERT INTO sessions (digest, who, expires_ms) VALUES (?1, ?2, ?3)");
        s.text(1, digest).text(2, who).integer(3, expiresMs);
        return s.run();
      },
      audit);
}

Result<std::optional<std::string>> Storage::sessionHolder(const std::string& digest, int64_t nowMs) {
  std::lock_guard lock(readMu_);
  // The comparison mirrors the clean-up in openSession: a session whose expires_ms equals nowMs
  // has ended in both. Expired rows are ignored here, not deleted, and a lookup does not extend a
  // session.
  Statement s(*readDb_, "SELECT who FROM sessions WHERE digest = ?1 AND expires_ms > ?2");
  s.text(1, digest).integer(2, nowMs);
  if (s.next()) return std::optional<std::string>(s.columnText(0));
  if (s.error()) return s.error();
  return std::optional<std::string>();
}

// A digest with no session is no error, so signing out twice succeeds and each call writes its
// audit entry.
Error Storage::endSession(const std::string& digest, const AuditEntry& audit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  return changeWithAudit(
      [&]() -> Error {
        Statement s(db, "DELETE FROM sessions WHERE digest = ?1");
        s.text(1, digest);
        return s.run();
      },
      audit);
}

Result<std::vector<AuditEntry>> Storage::auditLog(int64_t beforeId, int64_t limit) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_,
              "SELECT id, at_ms, who, action, subject FROM audit_log WHERE ?1 = 0 OR id < ?1 ORDER BY id DESC LIMIT ?2");
  // To page back, pass the smallest id of the previous page. With ids 1 to 50 and a limit of 20,
  // beforeId 0 gives 50 to 31, then beforeId 31 gives 30 to 11.
  s.integer(1, beforeId).integer(2, limit);
  std::vector<AuditEntry> out;
  while (s.next()) out.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3), s.columnText(4)});
  if (s.error()) return s.error();
  return out;
}

}  // namespace korvid::cp

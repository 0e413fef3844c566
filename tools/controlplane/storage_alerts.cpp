// The alert state and the outbox of webhook deliveries. A change of state and
// the deliveries it makes are written in one transaction, and a state is only
// changed from the value it was read at, so that however many writers see a
// change, one event is made for it, and a crash neither loses nor repeats it.
#include "storage_alerts.h"

#include "age_text.h"
#include "page_layout.h"
#include "silence.h"
#include "sql.h"
#include "storage.h"

namespace korvid::cp {

namespace {

// The UNIQUE (event_id, url) pair is what lets enqueue drop a repeat without an error. The index
// on state and next_ms matches the search claimDeliveries makes for due rows.
constexpr std::string_view kAlertSchema[] = {
    // What was last announced of each machine; seq numbers its changes.
    "CREATE TABLE IF NOT EXISTS alert_state ("
    " machine TEXT PRIMARY KEY, worst INTEGER NOT NULL, silent INTEGER NOT NULL, seq INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS webhook_deliveries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL, url TEXT NOT NULL, plain INTEGER NOT NULL,"
    " kind TEXT NOT NULL, machine TEXT NOT NULL, host TEXT NOT NULL, check_id TEXT NOT NULL,"
    " old_status TEXT NOT NULL, new_status TEXT NOT NULL, message TEXT NOT NULL, created_ms INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0, next_ms INTEGER NOT NULL, last_error TEXT NOT NULL DEFAULT '',"
    " state INTEGER NOT NULL DEFAULT 0, done_ms INTEGER NOT NULL DEFAULT 0, UNIQUE (event_id, url))",
    "CREATE INDEX IF NOT EXISTS webhook_deliveries_due ON webhook_deliveries(state, next_ms)",
};

// readDelivery reads these columns by position, so the order here and the numbers there must
// change together.
constexpr const char* kDeliveryColumns =
    "SELECT id, event_id, url, plain, kind, machine, host, check_id, old_status, new_status, message, created_ms,"
    " attempts, next_ms, last_error, state, done_ms FROM webhook_deliveries";

Delivery readDelivery(const Statement& s) {
  Delivery d;
  d.id = s.columnInt(0);
  d.event.id = s.columnText(1);
  d.target.url = s.columnText(2);
  d.target.plainText = s.columnInt(3) != 0;
  d.event.kind = s.columnText(4);
  d.event.machine = s.columnText(5);
  d.event.host = s.columnText(6);
  d.event.check = s.columnText(7);
  d.event.oldStatus = s.columnText(8);
  d.event.newStatus = s.columnText(9);
  d.event.message = s.columnText(10);
  d.event.createdMs = s.columnInt(11);
  d.attempts = static_cast<int>(s.columnInt(12));
  d.nextMs = s.columnInt(13);
  d.lastError = s.columnText(14);
  // The stored number is cast as it is. Renumbering Delivery::State would change the meaning of
  // rows already written and of the state = 0 tests in the SQL below.
  d.state = static_cast<Delivery::State>(s.columnInt(15));
  d.doneMs = s.columnInt(16);
  return d;
}

// One delivery of the event per target, due at once; an event already queued
// for a target is not queued again.
Error enqueue(SqlConnection& db, AlertEvent e, const std::vector<WebhookTarget>& targets) {
  // Clipped once before the loop, so every target is sent the same text; e is a copy, so the
  // caller's event stays whole.
  e.check = clippedUtf8(e.check, kMaxEventCheck);
  e.message = clippedUtf8(e.message, kMaxEventMessage);
  for (const WebhookTarget& t : targets) {
    // Parameter 11 fills both created_ms and next_ms: an event created at 5000 can be claimed from
    // 5000 on. The columns left out take their schema defaults, which make the row an untried one
    // in state 0.
    Statement s(db,
                "INSERT INTO webhook_deliveries (event_id, url, plain, kind, machine, host, check_id,"
                " old_status, new_status, message, created_ms, next_ms)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11) ON CONFLICT DO NOTHING");
    s.text(1, e.id).text(2, t.url).integer(3, t.plainText).text(4, e.kind).text(5, e.machine).text(6, e.host);
    s.text(7, e.check).text(8, e.oldStatus).text(9, e.newStatus).text(10, e.message).integer(11, e.createdMs);
    if (Error err = s.run()) return err;
  }
  return {};
}

// Empty for a machine with no row; the webhook page then shows the machine id in place of the
// host.
std::string hostOf(SqlConnection& db, const std::string& machine) {
  Statement s(db, "SELECT host FROM machines WHERE id = ?1");
  s.text(1, machine);
  return s.next() ? s.columnText(0) : std::string();
}

// Machine "m1" moving to seq 4 gives "m1:4". As seq rises by one with each announced change, a
// later change gets a new id, while a repeat of the same one meets the UNIQUE rule in enqueue.
std::string eventId(const std::string& machine, int64_t seq) { return machine + ":" + std::to_string(seq); }

}  // namespace

Error createAlertTables(SqlConnection& db) { return runEach(db, kAlertSchema); }

// Reads the announced state, replaces it only if its seq has not moved, and queues deliveries only
// if that write took effect. The event therefore carries the values read before the write as its
// old status.
Error noteReportedStatus(SqlConnection& db, const std::string& machine, const ReportSummary& summary,
                         const std::vector<WebhookTarget>& targets) {
  // A machine not yet announced is taken as ok and reporting.
  int64_t worst = 0, silent = 0, seq = 0;
  {
    Statement q(db, "SELECT worst, silent, seq FROM alert_state WHERE machine = ?1");
    q.text(1, machine);
    if (q.next()) worst = q.columnInt(0), silent = q.columnInt(1), seq = q.columnInt(2);
    // A read that failed must not pass for a machine without a row, which would be taken as ok
    // with seq 0.
    if (q.error()) return q.error();
  }
  // A silent machine goes on even if its status is the same, since its return is news in itself. A
  // first report that is ok stops here and leaves no row in alert_state.
  if (!silent && worst == summary.worst) return {};
  // With seq 3 read, the row becomes seq 4 only if it still holds 3. With no row read, seq is 0
  // and the insert writes 1; if another writer has inserted its row meanwhile, that row's seq is
  // not 0 and nothing changes.
  Statement u(db,
              "INSERT INTO alert_state (machine, worst, silent, seq) VALUES (?1, ?2, 0, ?3)"
              " ON CONFLICT (machine) DO UPDATE SET worst = excluded.worst, silent = 0, seq = excluded.seq"
              " WHERE alert_state.seq = ?4");
  u.text(1, machine).integer(2, summary.worst).integer(3, seq + 1).integer(4, seq);
  if (Error e = u.run()) return e;
  if (db.changes() != 1) return {};  // another writer announced it
  // The locals worst and silent still hold the state before the update. A machine back from
  // silence shows kSilentText as its old status, not the status it had before it fell silent.
  AlertEvent e{eventId(machine, seq + 1), silent ? "back" : "status", machine, hostOf(db, machine),
               summary.worstCheck,         silent ? kSilentText : statusText(static_cast<int>(worst)),
               statusText(summary.worst),  summary.worstMessage,
               summary.receivedMs};
  return enqueue(db, std::move(e), targets);
}

// Takes the lock that markSilent and enqueueTestEvent hold while they read webhooks_. Deliveries
// already queued keep the url stored in their own row.
void Storage::setWebhooks(std::vector<WebhookTarget> targets) {
  std::lock_guard lock(mu_);
  webhooks_ = std::move(targets);
}

// Counts the machines newly marked silent, not the deliveries: with no webhook configured the
// state still changes and the count still rises.
Result<int64_t> Storage::markSilent(int64_t nowMs, int64_t thresholdMs) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  int64_t count = 0;
  Error e = inWriteTransaction(db, [&]() -> Error {
    struct Quiet {
      std::string machine, host;
      int64_t worst, seq, ageMs;
    };
    // The machines are gathered first and written afterwards, so alert_state is not changed while
    // the SELECT that reads it is still being stepped through.
    std::vector<Quiet> quiet;
    {
      // The inner join leaves out a machine that has never reported. Machines already marked
      // silent are skipped, so one silence gives one event. The status is the one last announced,
      // or that of the latest report if none was.
      Statement s(db,
                  "SELECT m.id, m.host, coalesce(a.worst, s.worst), coalesce(a.seq, 0), s.received_ms, s.interval_s"
                  " FROM machines m"
                  " JOIN report_summaries s"
                  "  ON s.report_id = (SELECT max(report_id) FROM report_summaries WHERE machine = m.id)"
                  " LEFT JOIN alert_state a ON a.machine = m.id"
                  " WHERE coalesce(a.silent, 0) = 0");
      while (s.next()) {
        const int64_t age = nowMs - s.columnInt(4);
        if (isSilent(age, s.columnInt(5), thresholdMs))
          quiet.push_back({s.columnText(0), s.columnText(1), s.columnInt(2), s.columnInt(3), age});
      }
      if (s.error()) return s.error();
    }
    for (const Quiet& q : quiet) {
      // On conflict worst is left alone, so the row keeps the last announced status through the
      // silence. The insert branch serves a machine with no row yet, such as one whose reports
      // were all ok.
      Statement u(db,
                  "INSERT INTO alert_state (machine, worst, silent, seq) VALUES (?1, ?2, 1, ?3)"
                  " ON CONFLICT (machine) DO UPDATE SET silent = 1, seq = excluded.seq"
                  " WHERE alert_state.seq = ?4 AND alert_state.silent = 0");
      u.text(1, q.machine).integer(2, q.worst).integer(3, q.seq + 1).integer(4, q.seq);
      if (Error err = u.run()) return err;
      // A report or another node changed this machine first; the rest of the list is still
      // handled.
      if (db.changes() != 1) continue;
      AlertEvent ev{eventId(q.machine, q.seq + 1), "silent", q.machine, q.host, "",
                    statusText(static_cast<int>(q.worst)), kSilentText,
                    "aucun rapport depuis " + ageText(q.ageMs), nowMs};
      if (Error err = enqueue(db, std::move(ev), webhooks_)) return err;
      ++count;
    }
    return {};
  });
  if (e) return e;
  return count;
}

// The id is built from the time, so a later test is a new event and not a repeat of the last one.
// Machine and statuses stay empty, which the webhook page allows for.
Result<int64_t> Storage::enqueueTestEvent(int64_t nowMs) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  AlertEvent ev{"test:" + std::to_string(nowMs), "test", "", "", "", "", "", "événement de test", nowMs};
  Error e = inWriteTransaction(db, [&] { return enqueue(db, ev, webhooks_); });
  if (e) return e;
  return static_cast<int64_t>(webhooks_.size());
}

// Claims by moving next_ms to the end of the lease while state stays 0. At time 10000 with a lease
// of 60000 the row is next due at 70000, so a delivery whose sender dies before recordDelivery
// comes up again by itself.
Result<std::vector<Delivery>> Storage::claimDeliveries(int64_t nowMs, int64_t leaseMs, size_t limit) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  std::vector<Delivery> out;
  Error e = inWriteTransaction(db, [&]() -> Error {
    {
      Statement s(db, std::string(kDeliveryColumns) + " WHERE state = 0 AND next_ms <= ?1 ORDER BY next_ms LIMIT ?2");
      s.integer(1, nowMs).integer(2, static_cast<int64_t>(limit));
      while (s.next()) out.push_back(readDelivery(s));
      if (s.error()) return s.error();
    }
    // A delivery is held only from the state it was read in, so that of two
    // nodes that read it due, one sends it.
    std::vector<Delivery> held;
    for (Delivery& d : out) {
      Statement u(db, "UPDATE webhook_deliveries SET next_ms = ?1 WHERE id = ?2 AND state = 0 AND next_ms = ?3");
      u.integer(1, nowMs + leaseMs).integer(2, d.id).integer(3, d.nextMs);
      if (Error err = u.run()) return err;
      // The delivery handed out keeps the nextMs it was read with, not the end of the lease.
      // recordDelivery writes back whatever nextMs holds, so a caller that wants a retry sets it
      // first.
      if (db.changes() == 1) held.push_back(std::move(d));
    }
    out = std::move(held);
    return {};
  });
  if (e) return e;
  return out;
}

// Replaces the lease with the outcome: a row left in state 0 is claimed again once its new next_ms
// comes, and one in another state is not claimed again.
Error Storage::recordDelivery(const Delivery& d) {
  std::lock_guard lock(mu_);
  Statement u(*db_,
              "UPDATE webhook_deliveries SET attempts = ?1, state = ?2, next_ms = ?3, last_error = ?4, done_ms = ?5"
              " WHERE id = ?6");
  u.integer(1, d.attempts).integer(2, d.state).integer(3, d.nextMs).text(4, d.lastError).integer(5, d.doneMs);
  u.integer(6, d.id);
  return u.run();
}

// Uses the read connection and its own lock, so it does not wait for mu_ while a write transaction
// holds it.
Result<std::vector<Delivery>> Storage::recentDeliveries(size_t limit) {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, std::string(kDeliveryColumns) + " ORDER BY id DESC LIMIT ?1");
  s.integer(1, static_cast<int64_t>(limit));
  std::vector<Delivery> out;
  while (s.next()) out.push_back(readDelivery(s));
  if (s.error()) return s.error();
  return out;
}

Result<std::array<int64_t, 3>> Storage::deliveryCounts() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, "SELECT state, count(*) FROM webhook_deliveries GROUP BY state");
  // States without rows are missing from the GROUP BY result and keep this zero. A state outside 0
  // to 2 is skipped below, as it would index past the array.
  std::array<int64_t, 3> out{};
  while (s.next())
    if (int64_t state = s.columnInt(0); state >= 0 && state < 3) out[state] = s.columnInt(1);
  if (s.error()) return s.error();
  return out;
}

// Two bounds in one transaction: finished deliveries go by age, then the oldest ids go by number,
// whatever their state.
Result<int64_t> Storage::pruneDeliveries(int64_t nowMs, int64_t keepMs, int64_t maxRows) {
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  int64_t count = 0;
  Error e = inWriteTransaction(db, [&]() -> Error {
    Statement old(db, "DELETE FROM webhook_deliveries WHERE state <> 0 AND done_ms < ?1");
    old.integer(1, nowMs - keepMs);
    if (Error err = old.run()) return err;
    // Taken before the second DELETE runs, since changes() speaks of the latest statement.
    count = db.changes();
    // With maxRows 1000 the subquery finds the 1001st newest id, and that row and older ones go.
    // With 1000 rows or fewer it yields NULL, the comparison matches nothing and no row is
    // deleted.
    Statement many(db,
                   "DELETE FROM webhook_deliveries WHERE id <="
                   " (SELECT id FROM webhook_deliveries ORDER BY id DESC LIMIT 1 OFFSET ?1)");
    many.integer(1, maxRows);
    if (Error err = many.run()) return err;
    count += db.changes();
    return {};
  });
  if (e) return e;
  return count;
}

}  // namespace korvid::cp

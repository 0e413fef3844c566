// What keeps the database bounded: signatures forgotten once their time stamp
// can no longer pass, reports pruned by the retention policy, and inventories
// dropped once no report holds them.
#include "base/instant.h"
#include "sql.h"
#include "storage.h"

namespace korvid::cp {

Result<int64_t> Storage::prune(const RetentionPolicy& policy, int64_t nowMs) {
  // received_at is RFC 3339 in UTC, so text order is time order at second grain.
  const std::string cutoff = Instant::fromUnixNanos((nowMs - policy.maxAgeMs) * 1'000'000).utc().rfc3339();
  std::lock_guard lock(mu_);
  SqlConnection& db = *db_;
  int64_t count = 0;
  Error e = inWriteTransaction(db, [&]() -> Error {
    // Nodes sharing the database prune one at a time; the others find it done.
    auto mine = db.tryLockUntilEnd("korvid-cp retention");
    if (!mine) return mine.error();
    if (!*mine) return {};
    if (Error e = runSql(db, db.schemaText("CREATE TEMP TABLE IF NOT EXISTS doomed (id INTEGER PRIMARY KEY)"))) return e;
    if (Error e = runSql(db, "DELETE FROM doomed")) return e;
    // Place 1 is a machine's latest report, which stays.
    Statement pick(db,
                   "INSERT INTO doomed (id) SELECT id FROM ("
                   " SELECT id, received_at, ROW_NUMBER() OVER (PARTITION BY machine ORDER BY id DESC) AS place"
                   " FROM reports) AS ranked"
                   " WHERE place > 1 AND ((?3 > 0 AND received_at < ?1) OR (?2 > 0 AND place > ?2))");
    pick.text(1, cutoff).integer(2, policy.maxPerMachine).integer(3, policy.maxAgeMs);
    if (Error e = pick.run()) return e;
    count = db.changes();
    // Changes of status older than the age bound go; the state each check is in stays.
    if (policy.maxAgeMs > 0) {
      Statement changes(db, "DELETE FROM check_changes WHERE at_ms < ?1");
      if (Error e = changes.integer(1, nowMs - policy.maxAgeMs).run()) return e;
    }
    for (const char* sql : {"DELETE FROM report_summaries WHERE report_id IN (SELECT id FROM doomed)",
                            "DELETE FROM reports WHERE id IN (SELECT id FROM doomed)",
                            "DELETE FROM inventories WHERE NOT EXISTS"
                            " (SELECT 1 FROM reports WHERE inventory_id = inventories.id)",
                            "DELETE FROM doomed"})
      if (Error e = runSql(db, sql)) return e;
    return {};
  });
  if (e) return e;
  return count;
}

Result<int64_t> Storage::inventoryCount() {
  std::lock_guard lock(readMu_);
  Statement s(*readDb_, "SELECT count(*) FROM inventories");
  if (s.next()) return s.columnInt(0);
  if (s.error()) return s.error();
  return int64_t{0};
}

}  // namespace korvid::cp

// The operator's decisions as korvid-cp stores them: a known host name with a
// new key waits in one bounded row per name, approval retires the old machine
// and enrols the new key, retirement frees a name and keeps the history, and
// sessions and the audit log live in the database.
#include <gtest/gtest.h>

#include "storage.h"
#include "test_database.h"

namespace korvid::cp {
namespace {

PublicKey keyOf(unsigned char b) {
  PublicKey k{};
  k.fill(b);
  return k;
}

MachineRow row(const std::string& id, const std::string& host, unsigned char key) {
  return MachineRow{id, "f", host, keyOf(key), "2026-12-18T08:00:00Z"};
}

AuditEntry by(const std::string& who, const std::string& action) { return AuditEntry{0, 1000, who, action, "s"}; }

class AdminStorage : public ::testing::TestWithParam<testing::Engine> {
 protected:
  void SetUp() override { open(); }
  void open() {
    s.reset();
    auto opened = db.open();
    ASSERT_TRUE(opened) << opened.error().text();
    s = std::move(*opened);
  }
  // The id enrolment gives, or "409" when it is refused for the name.
  std::string enrol(const MachineRow& m, int64_t nowMs = 1000) {
    auto id = s->enrolMachine(m, EnrolmentSource{"192.0.2.7", nowMs});
    if (!id) return is(id.error(), ErrHostEnrolled()) ? "409" : id.error().text();
    return *id;
  }
  std::vector<PendingEnrolment> pending() {
    auto p = s->pendingEnrolments();
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : std::vector<PendingEnrolment>{};
  }

  testing::TestDatabase db{GetParam()};
  std::unique_ptr<Storage> s;
};
KORVID_ON_BOTH_ENGINES(AdminStorage);

TEST_P(AdminStorage, ANewKeyWaitsInOneRowPerNameUntilApprovedThenEnrolsAsANewMachine) {
  ASSERT_EQ(enrol(row("old", "web1", 1)), "old");
  ReportRow report{0, "2026-12-18T08:00:01Z", "old", "f", "krv1", 200, "{}"};
  ASSERT_TRUE(s->addReport(report));

  // Repeated attempts update the row: the count for one key, a new start for another.
  EXPECT_EQ(enrol(row("n1", "web1", 2), 2000), "409");
  EXPECT_EQ(enrol(row("n2", "WEB1", 2), 3000), "409");
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].attempts, 2);
  EXPECT_EQ(pending()[0].firstMs, 2000);
  EXPECT_EQ(pending()[0].oldKey, keyOf(1));
  EXPECT_EQ(enrol(row("n3", "web1", 3), 4000), "409");
  ASSERT_EQ(pending().size(), 1u);
  const PendingEnrolment seen = pending()[0];
  EXPECT_EQ(seen.publicKey, keyOf(3));
  EXPECT_EQ(seen.attempts, 1);
  EXPECT_EQ(seen.firstMs, 4000);
  EXPECT_EQ(seen.address, "192.0.2.7");
  EXPECT_EQ(seen.oldMachine, "old");

  // A decision on a key that is no longer the one waiting changes nothing.
  PendingEnrolment stale = seen;
  stale.publicKey = keyOf(2);
  EXPECT_TRUE(is(s->approveEnrolment(stale, "new", "t1", by("alice", "approve")), ErrPendingChanged()));
  EXPECT_TRUE(is(s->refuseEnrolment(stale, by("alice", "refuse")), ErrPendingChanged()));
  ASSERT_FALSE(s->approveEnrolment(seen, "new", "t1", by("alice", "approve")));
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(is(s->approveEnrolment(seen, "new2", "t1", by("alice", "approve")), ErrPendingChanged()));

  // The agent's next attempt gets the machine approval made; the old one keeps its history.
  EXPECT_EQ(enrol(row("n4", "web1", 3)), "new");
  auto old = s->machine("old");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->retiredAt, "t1");
  auto history = s->reports("old");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);
  auto retired = s->retiredMachines();
  ASSERT_TRUE(retired);
  ASSERT_EQ(retired->size(), 1u);
  EXPECT_EQ((*retired)[0].id, "old");

  // Refused: the row goes, and a later attempt waits again.
  EXPECT_EQ(enrol(row("n5", "web1", 4)), "409");
  ASSERT_EQ(pending().size(), 1u);
  ASSERT_FALSE(s->refuseEnrolment(pending()[0], by("bob", "refuse")));
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(enrol(row("n6", "web1", 4)), "409");
  EXPECT_EQ(pending().size(), 1u);

  auto log = s->auditLog(0, 10);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);  // what failed left no entry
  EXPECT_EQ((*log)[0].who, "bob");
  EXPECT_EQ((*log)[1].who, "alice");
}

TEST_P(AdminStorage, RetiringFreesTheNameKeepsTheRowAndSettlesWhatWaitedForIt) {
  ASSERT_EQ(enrol(row("m1", "db1", 1)), "m1");
  EXPECT_EQ(enrol(row("x", "db1", 2)), "409");
  EXPECT_TRUE(is(s->retireMachine("nobody", "t", by("a", "retire")), ErrNoLiveMachine()));
  ASSERT_FALSE(s->retireMachine("m1", "t", by("a", "retire")));
  EXPECT_TRUE(is(s->retireMachine("m1", "t", by("a", "retire")), ErrNoLiveMachine()));
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(enrol(row("m2", "db1", 2)), "m2");
  // A name retired twice over: two retired rows, one live.
  ASSERT_FALSE(s->retireMachine("m2", "t", by("a", "retire")));
  EXPECT_EQ(enrol(row("m3", "db1", 3)), "m3");
  auto all = s->machines();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  open();  // the schema made again over these rows
  EXPECT_EQ(enrol(row("m4", "db1", 4)), "409");
}

// Agents of names without end cannot grow the list without end: past the
// bound a new name is refused but not listed; known names still update.
TEST_P(AdminStorage, PendingRowsStopAtTheirBound) {
  for (int i = 0; i <= kMaxPendingEnrolments; ++i) {
    const std::string host = "h" + std::to_string(i);
    ASSERT_EQ(enrol(row("m" + std::to_string(i), host, 1)), "m" + std::to_string(i));
    ASSERT_EQ(enrol(row("x", host, 2)), "409");
  }
  EXPECT_EQ(pending().size(), static_cast<size_t>(kMaxPendingEnrolments));
  EXPECT_EQ(enrol(row("x", "h0", 3), 9000), "409");
  auto rows = pending();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].lastMs, 9000);
  EXPECT_EQ(rows[0].publicKey, keyOf(3));
}

// A database whose host names were unique across every machine, retired or not.
TEST_P(AdminStorage, ADatabaseOfTheEarlierSchemaFreesRetiredNamesToo) {
  if (GetParam() != testing::Engine::Sqlite) GTEST_SKIP() << "only SQLite files were written with that schema";
  ASSERT_EQ(enrol(row("m1", "app", 1)), "m1");
  s.reset();
  ASSERT_FALSE(db.exec("DROP INDEX machines_live_host"));
  ASSERT_FALSE(db.exec("CREATE UNIQUE INDEX machines_fleet_host ON machines(fleet, host) WHERE host <> ''"));
  open();
  ASSERT_FALSE(s->retireMachine("m1", "t", by("a", "retire")));
  EXPECT_EQ(enrol(row("m2", "app", 2)), "m2");
}

TEST_P(AdminStorage, SessionsHoldTheirNameUntilTheyEndOrExpireAcrossAReopen) {
  ASSERT_FALSE(s->openSession("d1", "alice", 5000, by("alice", "signed in")));
  ASSERT_FALSE(s->openSession("d2", "bob", 5000, by("bob", "signed in")));
  open();
  EXPECT_EQ(s->sessionHolder("d1", 4999).value(), "alice");
  EXPECT_EQ(s->sessionHolder("d2", 4999).value(), "bob");
  EXPECT_FALSE(s->sessionHolder("d1", 5000).value()) << "expired";
  EXPECT_FALSE(s->sessionHolder("d3", 0).value());
  ASSERT_FALSE(s->endSession("d1", by("alice", "signed out")));
  EXPECT_FALSE(s->sessionHolder("d1", 0).value());
  EXPECT_EQ(s->sessionHolder("d2", 0).value(), "bob");

  auto page = s->auditLog(0, 2);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].action, "signed out");
  auto older = s->auditLog(page->back().id, 2);
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].who, "alice");
  EXPECT_EQ((*older)[0].action, "signed in");
}

// Sign-ins past the bound end the sessions that would end soonest; the audit
// log drops its oldest entries once the newest is kMaxAuditEntries ahead.
TEST_P(AdminStorage, SessionsAndTheAuditLogStopAtTheirBounds) {
  for (int64_t i = 0; i <= kMaxSessions; ++i)
    ASSERT_FALSE(s->openSession("d" + std::to_string(i), "alice", 10'000 + i, by("alice", "signed in")));
  EXPECT_FALSE(s->sessionHolder("d0", 0).value()) << "the one ending soonest stayed";
  EXPECT_TRUE(s->sessionHolder("d1", 0).value());
  EXPECT_TRUE(s->sessionHolder("d" + std::to_string(kMaxSessions), 0).value());

  s.reset();
  const std::string farId = std::to_string(kMaxAuditEntries + 5000);
  ASSERT_FALSE(db.exec("INSERT INTO audit_log (id, at_ms, who, action, subject) VALUES (" + farId + ", 1, 'x', 'far', '')"));
  // The server's counter moves on only for the ids it gives itself.
  if (GetParam() == testing::Engine::Postgres) {
    ASSERT_FALSE(db.exec("SELECT setval(pg_get_serial_sequence('audit_log', 'id'), " + farId + ")"));
  }
  open();
  ASSERT_FALSE(s->endSession("d1", by("alice", "signed out")));
  auto log = s->auditLog(0, 10);
  ASSERT_TRUE(log);
  std::vector<std::string> actions;
  for (const AuditEntry& a : *log) actions.push_back(a.action);
  // Every entry up to 5001 went: the far one and the new one are left.
  EXPECT_EQ(actions, (std::vector<std::string>{"signed out", "far"}));
}

}  // namespace
}  // namespace korvid::cp

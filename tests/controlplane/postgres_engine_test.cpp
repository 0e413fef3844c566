// The PostgreSQL engine beneath korvid-cp's storage: what it takes from the
// command line, how it speaks the storage's SQL, and how it comes back after
// the server dropped its connection.
#include "postgres_engine.h"

#include <gtest/gtest.h>

#include "test_database.h"

namespace korvid::cp {
namespace {

TEST(PostgresTarget, ConnectionStringsAreReadAndAPasswordIsRefused) {
  struct Case {
    const char* conninfo;
    bool postgres;  // taken for a server rather than an SQLite file
    bool accepted;
    const char* place;
  } cases[] = {
      {"postgresql://korvid@db.example:5433/fleet?passfile=/etc/korvid/pgpass", true, true, "db.example:5433/fleet"},
      {"postgres://db.example/fleet", true, true, "db.example:5432/fleet"},
      {"host=10.0.0.5 port=6000 dbname=cp user=korvid", true, true, "10.0.0.5:6000/cp"},
      {"postgresql://korvid:hunter2@db.example/fleet", true, false, ""},
      {"host=db password=hunter2 dbname=cp", true, false, ""},
      {"postgresql://db.example/fleet?password=hunter2", true, false, ""},
      {"host='unterminated dbname=cp", true, false, ""},
      {"/var/lib/korvid-cp/korvid-cp.db", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPostgresTarget(c.conninfo), c.postgres) << c.conninfo;
    if (!c.postgres) continue;
    Error e = checkPostgresTarget(c.conninfo);
    EXPECT_EQ(!e, c.accepted) << c.conninfo << ": " << e.text();
    // The place is what the log shows: never the password.
    EXPECT_EQ(postgresPlace(c.conninfo).find("hunter2"), std::string::npos) << c.conninfo;
    EXPECT_EQ(e.text().find("hunter2"), std::string::npos) << c.conninfo;
    if (c.accepted) {
      EXPECT_EQ(postgresPlace(c.conninfo), c.place) << c.conninfo;
    }
  }
}

class PostgresEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = openPostgres(db.target());
    ASSERT_TRUE(opened) << opened.error().text();
    conn = std::move(*opened);
  }
  testing::TestDatabase db{testing::Engine::Postgres};
  std::unique_ptr<SqlConnection> conn;
};

TEST_F(PostgresEngine, ParametersAreBoundNeverSplicedAndBytesComeBackWhole) {
  ASSERT_FALSE(runSql(*conn, conn->schemaText("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, b BLOB, n INTEGER, s TEXT)")));
  const std::string bytes("\0\x01\xff'\\x00", 8);
  const int64_t big = 1'797'325'200'000;  // past 32 bits, where a guessed type would stop
  Statement put(*conn, "INSERT INTO t (b, n, s) VALUES (?1, ?2, ?3) RETURNING id");
  put.blob(1, bytes.data(), bytes.size()).integer(2, big).text(3, "'); DROP TABLE t; --");
  ASSERT_TRUE(put.next()) << put.error().text();
  EXPECT_EQ(put.columnInt(0), 1);
  // A question mark inside quoted text is text; ?2 left unbound is NULL.
  Statement get(*conn, "SELECT b, n, s, '?1', ?2 FROM t WHERE n > ?1 - 1");
  get.integer(1, big);
  ASSERT_TRUE(get.next()) << get.error().text();
  EXPECT_EQ(get.columnBlob(0), bytes);
  EXPECT_EQ(get.columnInt(1), big);
  EXPECT_EQ(get.columnText(2), "'); DROP TABLE t; --");
  EXPECT_EQ(get.columnText(3), "?1");
  EXPECT_TRUE(get.isNull(4));
  EXPECT_FALSE(get.next());
  Statement bad(*conn, "SELECT ?1");
  EXPECT_TRUE(bad.integer(2, 0).error()) << "a parameter the statement does not have";
}

TEST_F(PostgresEngine, ALostConnectionIsMadeAgainForTheNextStatement) {
  Statement pid(*conn, "SELECT pg_backend_pid()");
  ASSERT_TRUE(pid.next()) << pid.error().text();
  ASSERT_FALSE(db.exec("SELECT pg_terminate_backend(" + pid.columnText(0) + ")"));
  // The statement that meets the dropped connection fails; the next one works.
  ignoreError(runSql(*conn, "SELECT 1"));
  Statement again(*conn, "SELECT 2");
  ASSERT_TRUE(again.next()) << again.error().text();
  EXPECT_EQ(again.columnInt(0), 2);
}

TEST_F(PostgresEngine, LocksAreHeldUntilTheTransactionEnds) {
  auto other = openPostgres(db.target());
  ASSERT_TRUE(other) << other.error().text();
  ASSERT_FALSE(conn->beginWrite());
  ASSERT_FALSE(conn->lockUntilEnd("retention"));
  ASSERT_FALSE((*other)->beginWrite());
  EXPECT_FALSE((*other)->tryLockUntilEnd("retention").value());
  EXPECT_TRUE((*other)->tryLockUntilEnd("another").value());
  ASSERT_FALSE(runSql(**other, "COMMIT"));
  ASSERT_FALSE(runSql(*conn, "COMMIT"));
  ASSERT_FALSE((*other)->beginWrite());
  EXPECT_TRUE((*other)->tryLockUntilEnd("retention").value());
  ASSERT_FALSE(runSql(**other, "COMMIT"));
}

}  // namespace
}  // namespace korvid::cp

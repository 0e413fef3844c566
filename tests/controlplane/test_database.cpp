/*
 * Gives a storage test an empty database of its own, reached through one target string. The
 * constructor settles that string once: a file path for SQLite, or a connection string bound to a
 * newly created schema for PostgreSQL. Storage handles and direct SQL then open their own
 * connections from it, which is how they meet on the same data.
 */
#include "test_database.h"

#include <cstdlib>
#include <fstream>

#include "auth.h"
#include "postgres_engine.h"
#include "sqlite_engine.h"

namespace korvid::testing {

std::string testClusterConninfo() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("KORVID_TEST_PG"); env && *env) return env;
#ifdef KORVID_TEST_PG_DIR
  std::ifstream in(std::string(KORVID_TEST_PG_DIR) + "/conninfo");
  std::string line;
  if (std::getline(in, line)) return line;
#endif
  return "";
}

namespace {

// A new schema in the cluster, and the connection string that works in it.
std::string freshSchema() {
  const std::string base = testClusterConninfo();
  if (base.empty()) {
    ADD_FAILURE() << "no PostgreSQL test cluster: run the tests through ctest (its fixture starts one)"
                     " or set KORVID_TEST_PG";
    return "";
  }
  const std::string schema = "t_" + cp::randomHex(8);
  auto admin = cp::openPostgres(base);
  if (!admin) {
    ADD_FAILURE() << admin.error().text();
    return "";
  }
  if (Error e = cp::runSql(**admin, "CREATE SCHEMA " + schema)) ADD_FAILURE() << e.text();
  const bool uri = base.rfind("postgres", 0) == 0 && base.find("://") != std::string::npos;
  // The search path travels in the connection string, so later connections land in the schema
  // without a statement of their own. Inside a URI the inner equals sign has to be written %3D.
  if (uri) return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  return base + " options='-csearch_path=" + schema + "'";
}

}  // namespace

TestDatabase::TestDatabase(Engine engine) : engine_(engine) {
  target_ = engine == Engine::Sqlite ? dir_.path("korvid-cp.db") : freshSchema();
}

Result<std::unique_ptr<cp::Storage>> TestDatabase::open() const {
  if (engine_ == Engine::Sqlite) return cp::Storage::Open(target_);
  return cp::Storage::OpenPostgres(target_);
}

Error TestDatabase::exec(const std::string& sql) const {
  auto conn = engine_ == Engine::Sqlite ? cp::openSqlite(target_, false) : cp::openPostgres(target_);
  if (!conn) return conn.error();
  return cp::runSql(**conn, sql);
}

}  // namespace korvid::testing

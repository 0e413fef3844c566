// The embedded engine: one SQLite file, the default when no database server is
// named.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "sql.h"

namespace korvid::cp {

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, SqliteClose>;

// One connection to the database file at path (sqlite3_open_v2 flags), waiting
// up to 5 s for another connection's lock.
Result<DbHandle> openDatabase(const std::string& path, int flags);

// A connection to the file at path; readOnly ones never write, so that they
// never wait for the writer.
Result<std::unique_ptr<SqlConnection>> openSqlite(const std::string& path, bool readOnly);

// Statements on a handle the caller keeps open for longer than the connection.
std::unique_ptr<SqlConnection> borrowSqlite(sqlite3* db);

}  // namespace korvid::cp

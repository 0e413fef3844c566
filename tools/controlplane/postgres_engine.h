// The database server engine: korvid-cp nodes that share one PostgreSQL
// database, each with its own connections.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "sql.h"

namespace korvid::cp {

// True when target names a database server (a postgres:// or postgresql://
// URI, or a libpq keyword string) rather than an SQLite file.
bool isPostgresTarget(const std::string& target);

// Where a connection string points, without its secrets: "host:port/dbname"
// as libpq understands them; empty when it cannot be read.
std::string postgresPlace(const std::string& conninfo);

// An error when the connection string cannot be read or carries a password,
// which belongs in a password file (passfile=, PGPASSFILE), not in a flag.
Error checkPostgresTarget(const std::string& conninfo);

// A connection to the server: at most 10 s to connect unless the string says
// otherwise, statements bounded to 60 s, and a lost connection tried again on
// its next statement.
Result<std::unique_ptr<SqlConnection>> openPostgres(const std::string& conninfo);

}  // namespace korvid::cp

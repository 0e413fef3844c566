#include "sqlite_engine.h"

#include <string_view>

namespace korvid::cp {

namespace {

// SQLite keeps one message per connection, so this must run before another call on db replaces it.
Error sqliteError(sqlite3* db, std::string_view what) {
  return Error::New("sqlite " + std::string(what) + ": " + sqlite3_errmsg(db));
}

class SqliteCursor final : public SqlCursor {
 public:
  SqliteCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  Error bindText(int i, std::string_view v) override {
    return checked(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Error bindBlob(int i, const void* p, size_t n) override {
    // SQLite binds NULL for a null pointer, which a NOT NULL column refuses; with n 0 a non-null
    // pointer makes an empty blob instead.
    return checked(sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_TRANSIENT));
  }
  Error bindInteger(int i, int64_t v) override { return checked(sqlite3_bind_int64(stmt_, i, v)); }

  // After false, another call would make SQLite reset the statement and run it again.
  Result<bool> step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return sqliteError(db_, "step");
    return false;
  }
  std::string columnText(int i) const override {
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. NULL comes back as an empty string; isNull tells them apart.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  std::string columnBlob(int i) const override {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  int64_t columnInt(int i) const override { return sqlite3_column_int64(stmt_, i); }
  bool isNull(int i) const override { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  Error checked(int rc) const { return rc == SQLITE_OK ? Error() : sqliteError(db_, "bind"); }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteConnection final : public SqlConnection {
 public:
  // Owns db, or borrows raw when db is empty.
  SqliteConnection(DbHandle db, sqlite3* raw) : owned_(std::move(db)), db_(owned_ ? owned_.get() : raw) {}

  Result<std::unique_ptr<SqlCursor>> prepare(std::string_view sql) override {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      return sqliteError(db_, "prepare");
    return std::unique_ptr<SqlCursor>(new SqliteCursor(db_, stmt));
  }
  // recordSignature relies on this: its upsert counts 0 when the stored signature has not expired.
  int64_t changes() const override { return sqlite3_changes64(db_); }
  std::string schemaText(std::string_view ddl) const override { return std::string(ddl); }
  Result<bool> columnExists(std::string_view table, std::string_view column) override {
    Statement q(*this, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    q.text(1, table).text(2, column);
    if (q.next()) return true;
    if (q.error()) return q.error();
    return false;
  }
  // Takes the write lock at once, so that a transaction never fails half-way
  // for want of it.
  Error beginWrite() override { return runSql(*this, "BEGIN IMMEDIATE"); }
  Error lockUntilEnd(std::string_view) override { return {}; }
  Result<bool> tryLockUntilEnd(std::string_view) override { return true; }

 private:
  // Must stay declared before db_, whose initialiser reads owned_ after the handle was moved in.
  DbHandle owned_;
  sqlite3* db_;
};

}  // namespace

Result<DbHandle> openDatabase(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Taken over before rc is checked, so that the error return closes it too; raw stays valid for
  // the message until then.
  DbHandle db(raw);  // sqlite3 hands out a handle even when opening fails
  if (rc != SQLITE_OK)
    return Error::New("database " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  // Another process (the sqlite3 shell, a test) may read the file meanwhile.
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

Result<std::unique_ptr<SqlConnection>> openSqlite(const std::string& path, bool readOnly) {
  // Without the create flag, a reader fails on a missing file instead of making an empty one.
  auto db = openDatabase(path, readOnly ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return db.error();
  auto conn = std::make_unique<SqliteConnection>(std::move(*db), nullptr);
  // Readers and the writer do not wait for each other in WAL mode; a reading
  // connection is opened once the writer set it.
  if (Error e = runSql(*conn, readOnly ? "PRAGMA query_only=1" : "PRAGMA journal_mode=WAL"))
    return Error::Wrap("database " + path + ": " + e.text(), e);
  return std::unique_ptr<SqlConnection>(std::move(conn));
}

// The empty handle leaves owned_ null, so destroying the connection does not close db.
std::unique_ptr<SqlConnection> borrowSqlite(sqlite3* db) { return std::make_unique<SqliteConnection>(DbHandle(), db); }

}  // namespace korvid::cp

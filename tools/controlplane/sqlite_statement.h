// The prepared-statement wrapper that every storage file uses.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::cp {

inline Error dbError(sqlite3* db, std::string_view what) {
  return Error::New("sqlite " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// One prepared statement, finalised on every way out. Parameters are bound by
// position, never spliced into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      err_ = dbError(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int i, std::string_view v) {
    if (!err_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      err_ = dbError(db_, "bind");
    return *this;
  }
  Statement& blob(int i, const void* p, size_t n) {
    if (!err_ && sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_TRANSIENT) != SQLITE_OK)
      err_ = dbError(db_, "bind");
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    if (!err_ && sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) err_ = dbError(db_, "bind");
    return *this;
  }

  // True while a row is available; false at the end or on an error (see error()).
  bool next() {
    if (err_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) err_ = dbError(db_, "step");
    return false;
  }
  Error run() {
    while (next()) {
    }
    return err_;
  }
  const Error& error() const { return err_; }

  std::string columnText(int i) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  std::string columnBlob(int i) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  Error err_;
};

// Runs each statement of a list (a schema) in order; the first error stops it.
template <class Statements>
Error runEach(sqlite3* db, const Statements& statements) {
  for (std::string_view sql : statements)
    if (Error e = Statement(db, sql).run()) return e;
  return {};
}

}  // namespace korvid::cp

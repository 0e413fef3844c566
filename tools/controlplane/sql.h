// The SQL that the storage speaks, over either database engine: a connection
// prepares statements, parameters are bound by position (?1, ?2, ...), never
// spliced into the text, and rows are read column by column. The storage's
// SQL is one text for both engines; what differs (type names in the schema,
// locks between nodes, the flavour of BEGIN) is asked of the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::cp {

// One statement of an engine, driven by Statement below.
class SqlCursor {
 public:
  virtual ~SqlCursor() = default;
  virtual Error bindText(int i, std::string_view v) = 0;
  virtual Error bindBlob(int i, const void* p, size_t n) = 0;
  virtual Error bindInteger(int i, int64_t v) = 0;
  // Runs the statement on first call; true while a row is available.
  virtual Result<bool> step() = 0;
  virtual std::string columnText(int i) const = 0;
  virtual std::string columnBlob(int i) const = 0;
  virtual int64_t columnInt(int i) const = 0;
  virtual bool isNull(int i) const = 0;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Result<std::unique_ptr<SqlCursor>> prepare(std::string_view sql) = 0;
  // Rows the last statement that finished inserted, changed or deleted.
  virtual int64_t changes() const = 0;
  // A schema statement written with the embedded engine's type names, in this engine's.
  virtual std::string schemaText(std::string_view ddl) const = 0;
  virtual Result<bool> columnExists(std::string_view table, std::string_view column) = 0;
  // Starts a transaction that will write.
  virtual Error beginWrite() = 0;
  // Within a transaction: waits for, then holds until it ends, the lock named
  // key, which other processes sharing the database take too. The embedded
  // engine has one writing process, which its own mutex serialises already.
  virtual Error lockUntilEnd(std::string_view key) = 0;
  // As lockUntilEnd, without waiting: false when another holds it.
  virtual Result<bool> tryLockUntilEnd(std::string_view key) = 0;
};

// One statement, finished on every way out. The first error sticks: later
// binds and steps do nothing, and error() tells it.
class Statement {
 public:
  Statement(SqlConnection& db, std::string_view sql) {
    auto prepared = db.prepare(sql);
    if (prepared)
      cursor_ = std::move(*prepared);
    else
      err_ = prepared.error();
  }

  Statement& text(int i, std::string_view v) {
    if (!err_) err_ = cursor_->bindText(i, v);
    return *this;
  }
  Statement& blob(int i, const void* p, size_t n) {
    if (!err_) err_ = cursor_->bindBlob(i, p, n);
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    if (!err_) err_ = cursor_->bindInteger(i, v);
    return *this;
  }

  // True while a row is available; false at the end or on an error (see error()).
  bool next() {
    if (err_) return false;
    auto row = cursor_->step();
    if (!row) err_ = row.error();
    return row && *row;
  }
  Error run() {
    while (next()) {
    }
    return err_;
  }
  const Error& error() const { return err_; }

  std::string columnText(int i) const { return cursor_->columnText(i); }
  std::string columnBlob(int i) const { return cursor_->columnBlob(i); }
  int64_t columnInt(int i) const { return cursor_->columnInt(i); }
  bool isNull(int i) const { return cursor_->isNull(i); }

 private:
  std::unique_ptr<SqlCursor> cursor_;
  Error err_;
};

// Runs each schema statement of a list in order; the first error stops it.
template <class Statements>
Error runEach(SqlConnection& db, const Statements& statements) {
  for (std::string_view sql : statements)
    if (Error e = Statement(db, db.schemaText(sql)).run()) return e;
  return {};
}

// Runs one statement that takes no parameters and gives no rows.
inline Error runSql(SqlConnection& db, std::string_view sql) { return Statement(db, sql).run(); }

// The work, in a transaction that writes: committed when it succeeds, rolled
// back when it fails (its error is the one given).
template <class Work>
Error inWriteTransaction(SqlConnection& db, Work&& work) {
  if (Error e = db.beginWrite()) return e;
  Error e = work();
  if (!e) e = runSql(db, "COMMIT");
  if (e) ignoreError(runSql(db, "ROLLBACK"));  // e is the one to report
  return e;
}

}  // namespace korvid::cp

/*
 * Implements the SQL connection and cursor interfaces on top of libpq. openPostgres() connects and
 * applies the session settings; prepare() rewrites the statement's parameters and returns a
 * cursor, which collects bound values and sends nothing until its first step(). That step asks the
 * connection for a server-side statement name, executes it and keeps the whole result, through
 * which later steps only move a row index. A cursor holds a reference to its connection, which
 * must outlive it, and leaves the affected-row count there for changes(). The remaining functions
 * examine connection strings without connecting.
 */
#include "postgres_engine.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace korvid::cp {

namespace {

// Type identifiers the parameters are sent with, so that the server never
// guesses a narrower type from the statement (a bound millisecond count is
// bigint even where it meets a small literal).
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr const char* kConnectSeconds = "10";
// fromHex() depends on the hex setting here: in the server's other output format a blob would come
// back undecoded.
constexpr std::string_view kSessionSetup =
    "SET statement_timeout = '60s'; SET idle_in_transaction_session_timeout = '60s';"
    " SET bytea_output = 'hex'; SET client_min_messages = 'warning'";

struct ConnClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnClose>;
struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClear>;
struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using OptionsHandle = std::unique_ptr<PQconninfoOption, OptionsFree>;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

Error connectionError(PGconn* c, std::string_view what) {
  return Error::New("postgres " + std::string(what) + ": " + trimmed(c ? PQerrorMessage(c) : "out of memory"));
}

struct ServerSql {
  std::string text;
  int parameters = 0;  // the highest N
};

// The SQL with ?N parameters written as the server's $N, outside quoted text.
ServerSql serverSql(std::string_view sql) {
  ServerSql out;
  out.text.reserve(sql.size());
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // Every quote flips the flag, so a doubled quote inside a literal flips it twice and leaves it
    // as it was. For a = ?2 AND b = '?1' the result is a = $2 AND b = '?1', with parameters at 2.
    if (c == '\'') quoted = !quoted;
    const bool parameter = !quoted && c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9';
    out.text += parameter ? '$' : c;
    if (parameter) {
      int n = 0;
      // Only the question mark is replaced; the digits are copied by the following rounds.
      // from_chars reads the whole number, so ?12 counts as 12, not 1.
      std::from_chars(sql.data() + i + 1, sql.data() + sql.size(), n);
      out.parameters = std::max(out.parameters, n);
    }
  }
  return out;
}

// bytea's text form: \x and two hex digits per byte.
std::string fromHex(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text);
  std::string out;
  out.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    // Two digits make one byte: \x4a4b gives 74 and 75, the letters JK. A character that is not a
    // hex digit ends the decoding, and the bytes decoded so far are returned.
    const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

void replaceWords(std::string& s, std::string_view word, std::string_view by) {
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + by.size())) s.replace(at, word.size(), by);
}

class PostgresConnection;

class PostgresCursor final : public SqlCursor {
 public:
  // Parameters left unbound are NULL, as the embedded engine takes them.
  PostgresCursor(PostgresConnection& conn, ServerSql sql)
      : conn_(conn), sql_(std::move(sql.text)), params_(sql.parameters, Param{0, {}, 0}) {}

  Error bindText(int i, std::string_view v) override { return bind(i, {kTextOid, std::string(v), 0}); }
  Error bindBlob(int i, const void* p, size_t n) override {
    // Format 1 sends the raw bytes with their length, so zero bytes and backslashes need no
    // escaping.
    return bind(i, {kByteaOid, std::string(static_cast<const char*>(p), n), 1});
  }
  Error bindInteger(int i, int64_t v) override { return bind(i, {kInt8Oid, std::to_string(v), 0}); }

  Result<bool> step() override;

  // The column readers need a step() that returned true: before the first one there is no result
  // and row_ is -1. Columns count from 0, while parameters count from 1.
  std::string columnText(int i) const override {
    return std::string(PQgetvalue(result_.get(), row_, i), PQgetlength(result_.get(), row_, i));
  }
  std::string columnBlob(int i) const override {
    std::string_view v(PQgetvalue(result_.get(), row_, i), PQgetlength(result_.get(), row_, i));
    // Results are requested in text format, so a bytea column arrives as hex digits and must be
    // decoded; other types are returned byte for byte.
    return PQftype(result_.get(), i) == kByteaOid ? fromHex(v) : std::string(v);
  }
  int64_t columnInt(int i) const override {
    const char* p = PQgetvalue(result_.get(), row_, i);
    int64_t v = 0;
    // Parsing stops at the first character that does not belong to the number, so "12.5" gives 12.
    // NULL, which libpq returns as an empty string, and a value out of range both leave v at 0.
    std::from_chars(p, p + PQgetlength(result_.get(), row_, i), v);
    return v;
  }
  bool isNull(int i) const override { return PQgetisnull(result_.get(), row_, i) != 0; }

 private:
  struct Param {
    Oid type;
    std::string value;
    int format;  // 0 text, 1 binary
  };
  Error bind(int i, Param p) {
    if (i < 1 || static_cast<size_t>(i) > params_.size())
      return Error::New("postgres bind: no parameter " + std::to_string(i));
    params_[i - 1] = std::move(p);
    return {};
  }

  PostgresConnection& conn_;
  std::string sql_;
  std::vector<Param> params_;
  ResultHandle result_;
  int row_ = -1;
  bool ran_ = false;
};

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(ConnHandle conn) : conn_(std::move(conn)) {}

  Error setUp() {
    ResultHandle r(PQexec(conn_.get(), std::string(kSessionSetup).c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return connectionError(conn_.get(), "session");
    return {};
  }

  Result<std::unique_ptr<SqlCursor>> prepare(std::string_view sql) override {
    // A connection lost (the server restarted, the network failed) is made
    // again for the next statement; the transaction it held is gone with it.
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      PQreset(conn_.get());
      prepared_.clear();  // the server forgot them with the connection
      if (PQstatus(conn_.get()) != CONNECTION_OK) return connectionError(conn_.get(), "connect");
      // PQreset keeps the connection object but opens a new session, which starts without the
      // settings made for the old one.
      if (Error e = setUp()) return e;
    }
    return std::unique_ptr<SqlCursor>(new PostgresCursor(*this, serverSql(sql)));
  }
  int64_t changes() const override { return changes_; }
  std::string schemaText(std::string_view ddl) const override {
    std::string s(ddl);
    // The longest phrase must go first: were INTEGER replaced before the others, the key phrases
    // would no longer match and the column would lose its generated identity. As it is, id INTEGER
    // PRIMARY KEY becomes id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY.
    replaceWords(s, "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    replaceWords(s, "INTEGER PRIMARY KEY", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    replaceWords(s, "INTEGER", "BIGINT");
    replaceWords(s, "BLOB", "BYTEA");
    return s;
  }
  Result<bool> columnExists(std::string_view table, std::string_view column) override {
    Statement q(*this,
                "SELECT 1 FROM information_schema.columns"
                " WHERE table_schema = current_schema() AND table_name = ?1 AND column_name = ?2");
    q.text(1, table).text(2, column);
    if (q.next()) return true;
    if (q.error()) return q.error();
    return false;
  }
  Error beginWrite() override { return runSql(*this, "BEGIN"); }
  Error lockUntilEnd(std::string_view key) override {
    // The key text is hashed to the 64-bit number that advisory locks take. The server frees the
    // lock when the transaction ends, so this belongs after beginWrite(): outside a transaction it
    // would be gone as soon as the statement finished.
    Statement s(*this, "SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))");
    return s.text(1, key).run();
  }
  Result<bool> tryLockUntilEnd(std::string_view key) override {
    Statement s(*this, "SELECT pg_try_advisory_xact_lock(hashtextextended(?1, 0))");
    s.text(1, key);
    if (s.next()) return s.columnText(0) == "t";
    if (s.error()) return s.error();
    return Error::New("postgres: no answer to a lock");
  }

  PGconn* raw() { return conn_.get(); }
  void setChanges(int64_t n) { changes_ = n; }

  // The server-side statement for this text and these parameter types,
  // prepared on first use: the server parses and plans each text once.
  Result<std::string> preparedName(const std::string& sql, const std::vector<Oid>& types) {
    // The types are part of the key because a prepared statement is fixed to them: the same text
    // bound once with a bigint and once with text needs two statements.
    std::string key = sql;
    for (Oid t : types) key += "\n" + std::to_string(t);
    if (auto it = prepared_.find(key); it != prepared_.end()) return it->second;
    if (prepared_.size() >= kMaxPrepared) {
      ResultHandle dropped(PQexec(conn_.get(), "DEALLOCATE ALL"));
      prepared_.clear();
    }
    // The counter does not restart when prepared_ is cleared, here or after a reconnect, so no
    // name is given twice by this object.
    std::string name = "k" + std::to_string(++preparedCount_);
    ResultHandle r(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
      return Error::New("postgres: " + trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get())));
    prepared_.emplace(std::move(key), name);
    return name;
  }

 private:
  // The storage's texts are a few dozen; past this bound something makes
  // texts of its own, and the server's memory is spared.
  static constexpr size_t kMaxPrepared = 500;

  ConnHandle conn_;
  int64_t changes_ = 0;
  std::unordered_map<std::string, std::string> prepared_;  // text and types -> name
  uint64_t preparedCount_ = 0;
};

Result<bool> PostgresCursor::step() {
  // Only the first call talks to the server; the bindings are read here, so one made later has no
  // effect.
  if (!ran_) {
    ran_ = true;
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params_) {
      types.push_back(p.type);
      // A null pointer is what makes a parameter NULL, and type 0 marks one that was not bound. An
      // empty string has a non-null pointer and stays an empty string. The pointers lead into
      // params_, which must not change until the statement has run.
      values.push_back(p.type ? p.value.data() : nullptr);
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.format);
    }
    auto name = conn_.preparedName(sql_, types);
    if (!name) return name.error();
    result_.reset(PQexecPrepared(conn_.raw(), name->c_str(), static_cast<int>(params_.size()), values.data(),
                                 lengths.data(), formats.data(), 0));
    const ExecStatusType status = PQresultStatus(result_.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* message = result_ ? PQresultErrorMessage(result_.get()) : PQerrorMessage(conn_.raw());
      return Error::New("postgres: " + trimmed(message ? message : "no answer"));
    }
    int64_t changed = 0;
    const char* tuples = PQcmdTuples(result_.get());
    std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), changed);
    conn_.setChanges(changed);
  }
  // row_ starts one before the first row: with two rows the calls return true, true, false, and a
  // command without rows gives false at once.
  return ++row_ < PQntuples(result_.get());
}

// The string's settings as libpq reads them; why, when it cannot.
OptionsHandle parsedOptions(const std::string& conninfo, std::string* why = nullptr) {
  char* err = nullptr;
  OptionsHandle options(PQconninfoParse(conninfo.c_str(), &err));
  if (why && err) *why = trimmed(err);
  PQfreemem(err);
  return options;
}

}  // namespace

bool isPostgresTarget(const std::string& target) {
  return target.rfind("postgres://", 0) == 0 || target.rfind("postgresql://", 0) == 0 ||
         target.find('=') != std::string::npos;
}

std::string postgresPlace(const std::string& conninfo) {
  OptionsHandle options = parsedOptions(conninfo);
  if (!options) return "";
  std::string host = "localhost", port = "5432", db;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (!o->val) continue;
    const std::string_view k = o->keyword;
    if (k == "host" || k == "hostaddr") host = o->val;
    if (k == "port") port = o->val;
    if (k == "dbname") db = o->val;
  }
  return host + ":" + port + "/" + db;
}

Error checkPostgresTarget(const std::string& conninfo) {
  std::string why;
  OptionsHandle options = parsedOptions(conninfo, &why);
  if (!options) return Error::New("the database connection string cannot be read" + (why.empty() ? "" : ": " + why));
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val)
      return Error::New("the database connection string holds a password: put it in a password file"
                        " (passfile=PATH in the string, or PGPASSFILE)");
  return {};
}

Result<std::unique_ptr<SqlConnection>> openPostgres(const std::string& conninfo) {
  // The string's own settings come last and win over these defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "client_encoding", "dbname", nullptr};
  const char* values[] = {kConnectSeconds, "korvid-cp", "UTF8", conninfo.c_str(), nullptr};
  // The final 1 tells libpq to expand dbname as a whole connection string rather than take it as a
  // database's name.
  ConnHandle conn(PQconnectdbParams(keywords, values, 1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    // A failed attempt can still return a connection object, which holds the reason; the message
    // is copied before conn closes it.
    Error e = connectionError(conn.get(), "connect");
    return Error::Wrap("database " + postgresPlace(conninfo) + ": " + e.text(), e);
  }
  auto out = std::make_unique<PostgresConnection>(std::move(conn));
  if (Error e = out->setUp()) return e;
  return std::unique_ptr<SqlConnection>(std::move(out));
}

}  // namespace korvid::cp

/*
 * Wraps the SQLite C API so that failures surface as DbError and compiled statements are reused.
 * Database opens the file and owns the handle; its Connection caches statements by SQL text and
 * lends them out as Statement objects, which reset them on release. The handle is opened without
 * SQLite's own mutexes, so the lock in Database is what keeps threads apart.
 */
#include "db/database.h"

namespace orvanta::db {

namespace {

// sqlite3_errmsg describes the latest call on the handle, so call this before making another one.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Statement::~Statement() {
  // Null after a move, so only the final holder resets. Clearing the bindings keeps old values
  // from reaching the next borrower of the cached statement.
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point at a temporary.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Statement::exec() {
  while (step()) {
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
  // Text first, then its length: the first call may convert the value, and the count then fits the
  // converted form. NULL reads as an empty string; opt_text tells the two apart.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), std::size_t(n)) : std::string();
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
}

// Two live Statements for the same SQL text would share one sqlite3_stmt and its position, so
// release the first before preparing that text again.
Statement Connection::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
      fail(db_, "prepare");
    it = cache_.emplace(std::string(sql), stmt).first;
  }
  return Statement(db_, it->second);
}

void Connection::exec_script(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError("exec: " + msg);
  }
}

Database::Database(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &raw_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle, which carries the message and must be closed here,
    // as the destructor does not run when a constructor throws.
    std::string msg = raw_ ? sqlite3_errmsg(raw_) : "out of memory";
    sqlite3_close(raw_);
    raw_ = nullptr;
    throw DbError("cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(raw_, 5000);
  conn_ = std::make_unique<Connection>(raw_);
  conn_->exec_script(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      "  name TEXT PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

Database::~Database() {
  // The cached statements must be finalised first: sqlite3_close refuses a handle that still has
  // any.
  conn_.reset();
  if (raw_) sqlite3_close(raw_);
}

void Database::migrate(std::string_view name, const std::vector<const char*>& statements) {
  // The check and the record share one write transaction, so two processes starting together
  // cannot both apply a step, and a failed step leaves no record and is tried again.
  transaction([&](Connection& c) {
    auto check = c.prepare("SELECT 1 FROM schema_migrations WHERE name = ?");
    check.bind_all(name);
    bool applied = check.step();
    if (applied) return;
    for (const char* sql : statements) c.exec_script(sql);
    c.execute("INSERT INTO schema_migrations(name) VALUES (?)", name);
  });
}

}  // namespace orvanta::db

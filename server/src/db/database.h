// SQLite storage.
//
// Database owns one connection to <data>/platform.db in WAL mode with a busy
// timeout and foreign keys on. All access goes through Database::run (one
// statement or a few reads) or Database::transaction (BEGIN IMMEDIATE … COMMIT,
// rolled back when the function throws); both serialise use of the connection.
//
// Values reach SQL only as bound parameters of prepared statements:
//
//   db.run([&](Connection& c) {
//     auto st = c.prepare("SELECT id, name FROM t WHERE owner_id = ? AND name = ?");
//     st.bind_all(owner, name);
//     while (st.step()) out.push_back({st.int64(0), st.text(1)});
//   });
//
// Never build SQL text from request data. Prepared statements are cached per
// SQL text, so preparing the same constant text again is cheap.
//
// Schema: each module calls Database::migrate("module.N", {CREATE ...}) at
// start-up; a step runs once (recorded in schema_migrations) inside a
// transaction. Add a new step name for later changes instead of editing a
// step that has already shipped.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvanta::db {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A prepared statement borrowed from the connection's cache; reset on release.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Binding, 1-based index.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
  Statement& bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the arguments to parameters 1..N.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances; true when a row is available. Throws DbError on failure.
  bool step();
  // Runs to completion (for INSERT/UPDATE/DELETE).
  void exec();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  bool boolean(int col) const { return int64(col) != 0; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement prepare(std::string_view sql);
  // Shortcut: prepare, bind and run a statement that returns no rows.
  template <class... Args>
  void execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    st.exec();
  }
  // Runs constant SQL text (schema, pragmas). Never pass request data here.
  void exec_script(const char* sql);

  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// One UPDATE of the columns a request changed, as a single statement:
//
//   db::Update("instances").set("name", changes.name).always("updated_at", now).run(c, id);
//
// Column and table names are the caller's constant text; values are bound. An
// unset optional leaves its column alone.
class Update {
 public:
  using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

  explicit Update(const char* table) : table_(table) {}

  template <class T>
  Update& set(const char* column, const std::optional<T>& value) {
    if (value) always(column, *value);
    return *this;
  }
  // Writes the column even when `value` is an empty optional (as NULL).
  template <class T>
  Update& always(const char* column, const std::optional<T>& value) {
    if (!value) return always(column, Value(nullptr));
    return always(column, *value);
  }
  Update& always(const char* column, Value value) {
    columns_.push_back(column);
    values_.push_back(std::move(value));
    return *this;
  }

  // Runs `UPDATE table SET … WHERE id = ?`; nothing when no column is set.
  void run(Connection& c, std::int64_t id) const {
    if (columns_.empty()) return;
    std::string sql = std::string("UPDATE ") + table_ + " SET ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      sql += (i ? ", " : "") + std::string(columns_[i]) + " = ?";
    }
    sql += " WHERE id = ?";
    auto st = c.prepare(sql);
    int index = 0;
    for (const auto& value : values_) {
      std::visit([&](const auto& v) { st.bind(++index, v); }, value);
    }
    st.bind(++index, id);
    st.exec();
  }

 private:
  const char* table_;
  std::vector<const char*> columns_;
  std::vector<Value> values_;
};

class Database {
 public:
  // Opens (creating when missing) the database file and sets WAL, busy timeout
  // and foreign keys.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  template <class F>
  auto run(F&& f) {
    std::lock_guard lock(mutex_);
    return f(*conn_);
  }

  template <class F>
  auto transaction(F&& f) {
    std::lock_guard lock(mutex_);
    conn_->exec_script("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f(*conn_))>) {
        f(*conn_);
        conn_->exec_script("COMMIT");
      } else {
        auto result = f(*conn_);
        conn_->exec_script("COMMIT");
        return result;
      }
    } catch (...) {
      try {
        conn_->exec_script("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  // Runs the statements once, in one transaction, recorded under `name`.
  void migrate(std::string_view name, const std::vector<const char*>& statements);

 private:
  sqlite3* raw_ = nullptr;
  std::unique_ptr<Connection> conn_;
  std::mutex mutex_;
};

}  // namespace orvanta::db

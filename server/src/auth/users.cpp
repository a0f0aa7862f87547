/*
 * Reads and writes accounts and login sessions in two SQL tables. Lookups share one column list
 * and one row reader, and insert_user tests for clashes before it writes. Most functions use the
 * caller's connection and so take part in its transaction; Sessions::resolve instead runs its own
 * query through the database object. Session tokens are hashed before they reach a query, so the
 * plain text exists only in what issue returns and what callers pass in.
 */
#include "auth/users.h"

#include "auth/crypto.h"
#include "auth/names.h"

namespace orvanta::auth {

namespace json = boost::json;

namespace {

// read_user picks columns by position, so a change to this list or its order must be made there
// too.
constexpr const char* kSelectUser =
    "SELECT id, username, phone, nickname, email, role, is_active, invited_by, created_at "
    "FROM users ";

UserRow read_user(const db::Statement& st) {
  UserRow u;
  u.id = st.int64(0);
  u.username = st.text(1);
  u.phone = st.opt_text(2);
  u.nickname = st.opt_text(3);
  u.email = st.opt_text(4);
  u.role = st.text(5);
  u.is_active = st.boolean(6);
  u.invited_by = st.opt_int64(7);
  u.created_at = st.text(8);
  return u;
}

// `where` is pasted into the SQL and must be fixed text; only the value is bound. The callers
// filter on unique columns, so there is at most one row to read.
template <class T>
std::optional<UserRow> find_by(db::Connection& c, const std::string& where, const T& value) {
  auto st = c.prepare(std::string(kSelectUser) + where);
  st.bind_all(value);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

// These texts are stored in auth_tokens.kind and compared on every lookup, so renaming one would
// cut off the sessions already issued under it.
const char* kind_name(SessionKind kind) { return kind == SessionKind::hub ? "hub" : "bearer"; }

}  // namespace

// AUTOINCREMENT keeps the id of a deleted account from being given to a new one. Phone is unique
// but may be NULL, and any number of accounts can have none.
void install_user_schema(db::Database& db) {
  db.migrate("auth.1", {"CREATE TABLE users ("
                        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        "  username TEXT NOT NULL UNIQUE,"
                        "  phone TEXT UNIQUE,"
                        "  password_hash TEXT,"
                        "  nickname TEXT,"
                        "  email TEXT,"
                        "  role TEXT NOT NULL,"
                        "  is_active INTEGER NOT NULL DEFAULT 1,"
                        "  invited_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                        "  created_at TEXT NOT NULL)",
                        "CREATE TABLE auth_tokens ("
                        "  token_hash TEXT PRIMARY KEY,"
                        "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        "  created_at INTEGER NOT NULL,"
                        "  expires_at INTEGER NOT NULL)",
                        "CREATE INDEX auth_tokens_user ON auth_tokens(user_id)"});
  // The default gives tokens stored before this column the bearer kind, so they go on resolving as
  // API tokens.
  db.migrate("auth.2", {"ALTER TABLE auth_tokens ADD COLUMN kind TEXT NOT NULL DEFAULT 'bearer'"});
}

// Missing optional values are written as null, so the keys are present for every user. invited_by
// is left out of the result.
json::object user_json(const UserRow& u) {
  json::object o;
  o["id"] = u.id;
  o["username"] = u.username;
  o["nickname"] = u.nickname ? json::value(*u.nickname) : json::value(nullptr);
  o["email"] = u.email ? json::value(*u.email) : json::value(nullptr);
  o["phone"] = u.phone ? json::value(*u.phone) : json::value(nullptr);
  o["role"] = u.role;
  o["is_active"] = u.is_active;
  o["created_at"] = u.created_at;
  return o;
}

std::optional<UserRow> find_user(db::Connection& c, std::int64_t id) {
  return find_by(c, "WHERE id = ?", id);
}

std::optional<UserRow> find_user_by_phone(db::Connection& c, std::string_view phone) {
  return find_by(c, "WHERE phone = ?", phone);
}

// Matches the stored text exactly; names that merely look alike are left to looks_taken.
std::optional<UserRow> find_user_by_username(db::Connection& c, std::string_view username) {
  return find_by(c, "WHERE username = ?", username);
}

// Nothing comes back both for an unknown id and for an account without a password, so a caller
// cannot tell the two apart.
std::optional<std::string> password_hash_of(db::Connection& c, std::int64_t id) {
  auto st = c.prepare("SELECT password_hash FROM users WHERE id = ?");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

namespace {

// Skeletons are not stored, so this computes the keys of each stored name until one matches. The
// cost grows with the number of accounts.
bool looks_taken(db::Connection& c, std::string_view username) {
  const NameKeys wanted = name_keys(username);
  auto st = c.prepare("SELECT username FROM users");
  while (st.step())
    if (name_keys(st.text(0)).same_as(wanted)) return true;
  return false;
}

}  // namespace

bool name_taken(db::Connection& c, std::string_view username) {
  // The exact match goes first because the unique index answers it without the full scan.
  return find_user_by_username(c, username) || looks_taken(c, username);
}

// The name is stored as given, so run it through checked_account_name beforehand, and pass a
// password hash rather than a password. The table's UNIQUE constraints cover only the exact name
// and phone. Nothing there stops a lookalike added between the checks and the insert, so keep them
// in one transaction.
UserRow insert_user(db::Connection& c, const NewUser& u, const Clock& clock) {
  if (find_user_by_username(c, u.username)) throw http::conflict("用户名已存在");
  if (looks_taken(c, u.username)) throw http::conflict("用户名与已有用户名相同或过于相似");
  if (u.phone && find_user_by_phone(c, *u.phone)) throw http::conflict("手机号已注册");
  c.execute(
      "INSERT INTO users(username, phone, password_hash, nickname, email, role, invited_by, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      u.username, u.phone, u.password_hash, u.nickname, u.email, u.role, u.invited_by,
      iso_utc(clock.now_ms()));
  // Reading the row back picks up the new id and the is_active default. No other insert may come
  // in between on this connection.
  return *find_user(c, c.last_insert_id());
}

std::string Sessions::issue(db::Connection& c, std::int64_t user_id, SessionKind kind) {
  std::string token = random_hex(32);
  std::int64_t now = clock_.now_s();
  c.execute(
      "INSERT INTO auth_tokens(token_hash, user_id, created_at, expires_at, kind) VALUES (?, ?, "
      "?, ?, ?)",
      sha256_hex(token), user_id, now, now + kLifetimeSeconds, kind_name(kind));
  return token;
}

std::optional<http::AuthUser> Sessions::resolve(std::string_view token, SessionKind kind) {
  // 32 random bytes make 64 hex characters, so text of another length cannot be a token and is
  // turned away without a hash or a query.
  if (token.size() != 64) return std::nullopt;
  std::string hash = sha256_hex(token);
  std::int64_t now = clock_.now_s();
  return db_.run([&](db::Connection& c) -> std::optional<http::AuthUser> {
    auto st = c.prepare(
        "SELECT u.id, u.username, u.role FROM auth_tokens t JOIN users u ON u.id = t.user_id "
        "WHERE t.token_hash = ? AND t.kind = ? AND t.expires_at > ? AND u.is_active = 1");
    st.bind_all(hash, kind_name(kind), now);
    if (!st.step()) return std::nullopt;
    return http::AuthUser{st.int64(0), st.text(1), st.text(2), {}};
  });
}

// Takes sessions of both kinds, hub cookies as well as bearer tokens.
void Sessions::revoke_all(db::Connection& c, std::int64_t user_id) {
  c.execute("DELETE FROM auth_tokens WHERE user_id = ?", user_id);
}

// If `keep` is not one of the user's tokens, every session of the user ends.
void Sessions::revoke_others(db::Connection& c, std::int64_t user_id, std::string_view keep) {
  c.execute("DELETE FROM auth_tokens WHERE user_id = ? AND token_hash <> ?", user_id,
            sha256_hex(keep));
}

bool Sessions::revoke(db::Connection& c, std::string_view token, SessionKind kind) {
  c.execute("DELETE FROM auth_tokens WHERE token_hash = ? AND kind = ?", sha256_hex(token),
            kind_name(kind));
  // Counts the row just deleted, so an expired token still in the table also gives true.
  return c.changes() > 0;
}

// Sees only rows still in the table: a revoked session no longer counts, while an expired one does
// until its row is deleted.
bool Sessions::issued_since(db::Connection& c, std::int64_t since) {
  auto st = c.prepare("SELECT 1 FROM auth_tokens WHERE created_at >= ? LIMIT 1");
  st.bind_all(since);
  return st.step();
}

}  // namespace orvanta::auth

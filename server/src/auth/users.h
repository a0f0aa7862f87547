// Accounts and sessions: the `users` and `auth_tokens` tables, the user record
// the client reads (UserRecord), and bearer-token sessions.
//
// Tokens are 32 random bytes (64 hex characters); only their SHA-256 is stored.
// A token is valid for Sessions::kLifetime and only while its user is active.
// Each session has a kind: bearer tokens of the API, or the cookie sessions of
// the instance hub page (instance_hub/hub.h). A token answers only for its own kind, so
// a hub cookie never opens the API and a bearer token is no hub cookie.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "db/database.h"
#include "http/request.h"

namespace orvanta::auth {

struct UserRow {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> phone;
  std::optional<std::string> nickname;
  std::optional<std::string> email;
  std::string role;
  bool is_active = true;
  std::optional<std::int64_t> invited_by;
  std::string created_at;
};

// Creates the tables (idempotent).
void install_user_schema(db::Database& db);

// UserRecord: id, username, nickname, email, role, is_active, created_at (+ phone).
boost::json::object user_json(const UserRow& u);

std::optional<UserRow> find_user(db::Connection& c, std::int64_t id);
std::optional<UserRow> find_user_by_phone(db::Connection& c, std::string_view phone);
std::optional<UserRow> find_user_by_username(db::Connection& c, std::string_view username);
std::optional<std::string> password_hash_of(db::Connection& c, std::int64_t id);

struct NewUser {
  std::string username;
  std::optional<std::string> phone;
  std::optional<std::string> password_hash;
  std::optional<std::string> nickname;
  std::optional<std::string> email;
  std::string role = "user";
  std::optional<std::int64_t> invited_by;
};
// Whether an account's name is `username` or looks like it (the skeletons of
// auth/names.h match).
bool name_taken(db::Connection& c, std::string_view username);
// Inserts and returns the new row. Throws HttpError 409 when the user name
// (or one that looks like it) or the phone is taken.
UserRow insert_user(db::Connection& c, const NewUser& u, const Clock& clock);

enum class SessionKind { bearer, hub };

class Sessions {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 7 * 24 * 3600;

  Sessions(db::Database& db, const Clock& clock) : db_(db), clock_(clock) {}
  // A new token for the user, valid kLifetimeSeconds; the text is returned once.
  std::string issue(db::Connection& c, std::int64_t user_id,
                    SessionKind kind = SessionKind::bearer);
  // The user of a valid token of that kind of an active account.
  std::optional<http::AuthUser> resolve(std::string_view token,
                                        SessionKind kind = SessionKind::bearer);
  static void revoke_all(db::Connection& c, std::int64_t user_id);
  // Ends every session of the user except the one of `keep` (a token text).
  static void revoke_others(db::Connection& c, std::int64_t user_id, std::string_view keep);
  // Ends the session of the token and kind; false when there was none.
  static bool revoke(db::Connection& c, std::string_view token,
                     SessionKind kind = SessionKind::bearer);
  // True when some session was issued at or after `since` (seconds).
  static bool issued_since(db::Connection& c, std::int64_t since);

 private:
  db::Database& db_;
  const Clock& clock_;
};

}  // namespace orvanta::auth

/*
 * Builds the account records with their monthly budgets and writes single columns of the users
 * table. Every function works on the caller's connection, so several changes can share one
 * transaction. The setters store what they are given: validation, permission checks and ending
 * sessions are up to the caller. An id without a row changes nothing and raises no error.
 */
#include "users/store.h"

#include <vector>

#include "auth/users.h"
#include "budget/store.h"

namespace orvanta::users {

boost::json::array all_users_json(db::Connection& c) {
  boost::json::array list;
  auto st = c.prepare("SELECT id FROM users ORDER BY id");
  // The ids are collected first, so the query has run to its end before find_user uses the same
  // connection.
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.int64(0));
  for (auto id : ids)
    if (auto u = auth::find_user(c, id)) {
      auto record = auth::user_json(*u);
      record["monthly_budget_yuan"] = monthly_budget_json(c, id);
      list.push_back(std::move(record));
    }
  return list;
}

boost::json::value monthly_budget_json(db::Connection& c, std::int64_t id) {
  const auto yuan = budget::monthly_budget(c, id);
  // A limit of 0 stays the number 0, distinct from null.
  return yuan ? boost::json::value(*yuan) : boost::json::value(nullptr);
}

void set_password_hash(db::Connection& c, std::int64_t id, const std::string& hash) {
  c.execute("UPDATE users SET password_hash = ? WHERE id = ?", hash, id);
}

void set_nickname(db::Connection& c, std::int64_t id, const std::optional<std::string>& nickname) {
  c.execute("UPDATE users SET nickname = ? WHERE id = ?", nickname, id);
}

void set_email(db::Connection& c, std::int64_t id, const std::optional<std::string>& email) {
  c.execute("UPDATE users SET email = ? WHERE id = ?", email, id);
}

void set_phone(db::Connection& c, std::int64_t id, const std::string& phone) {
  c.execute("UPDATE users SET phone = ? WHERE id = ?", phone, id);
}

void set_active(db::Connection& c, std::int64_t id, bool active) {
  c.execute("UPDATE users SET is_active = ? WHERE id = ?", active, id);
}

void delete_user_row(db::Connection& c, std::int64_t id) {
  c.execute("DELETE FROM users WHERE id = ?", id);
}

}  // namespace orvanta::users

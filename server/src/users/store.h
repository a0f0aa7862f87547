// What account administration reads and changes in the users table; finding
// and inserting accounts is auth/users.h.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

namespace orvanta::users {

// Every account's record (with `monthly_budget_yuan`), in id order.
boost::json::array all_users_json(db::Connection& c);

// The account's monthly budget in yuan, null for none.
boost::json::value monthly_budget_json(db::Connection& c, std::int64_t id);

void set_password_hash(db::Connection& c, std::int64_t id, const std::string& hash);
// nullopt clears the field.
void set_nickname(db::Connection& c, std::int64_t id, const std::optional<std::string>& nickname);
void set_email(db::Connection& c, std::int64_t id, const std::optional<std::string>& email);
void set_phone(db::Connection& c, std::int64_t id, const std::string& phone);
void set_active(db::Connection& c, std::int64_t id, bool active);
void delete_user_row(db::Connection& c, std::int64_t id);

}  // namespace orvanta::users

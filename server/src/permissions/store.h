// Roles and their permissions in the database: the `permissions`, `roles` and
// `role_permissions` tables, kept in step with the catalogue at every start.
//
// A user's role is the text in users.role; it names a row of `roles`. The
// system roles are seeded once with their starting sets (later changes to
// them are kept); a permission new to the catalogue is granted to the system
// roles whose starting set holds it. "super_admin" always holds every
// permission.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta::perm {

inline constexpr std::string_view kSuperAdmin = "super_admin";

void install_schema(db::Database& db);

struct RoleRow {
  std::int64_t id = 0;
  std::string name;
  std::string display_name;
  std::string description;
  bool is_system = false;
  bool is_active = true;
};

// The permission codes the role holds now; none for an unknown role, nor for an
// inactive one unless `if_active` is false.
std::vector<std::string> codes_of_role(db::Connection& c, std::string_view role,
                                       bool if_active = true);
bool role_exists(db::Connection& c, std::string_view name);
std::optional<RoleRow> find_role(db::Connection& c, std::int64_t id);
std::vector<std::int64_t> all_permission_ids(db::Connection& c);

// Permission record: id, name, code, module.
boost::json::array permissions_json(db::Connection& c);
// {module: [permission records]}, modules in catalogue order.
boost::json::object permissions_by_module_json(db::Connection& c);
// Role record: id, name, display_name, description, is_system, is_active, permissions.
boost::json::object role_json(db::Connection& c, const RoleRow& role);
boost::json::array roles_json(db::Connection& c);
// The permission records of the codes, in catalogue order.
boost::json::array permissions_of_json(db::Connection& c, const std::vector<std::string>& codes);

// Replaces the role's permissions. Throws 400 naming an id that is not a permission.
void set_role_permissions(db::Connection& c, std::int64_t role_id,
                          const std::vector<std::int64_t>& permission_ids);

// Inserts a custom role and returns its id.
std::int64_t insert_role(db::Connection& c, const std::string& name,
                         const std::string& display_name, const std::string& description);
// Renames the role, for the users who hold it too.
void rename_role(db::Connection& c, const RoleRow& role, const std::string& name);
void set_role_display_name(db::Connection& c, std::int64_t id, const std::string& text);
void set_role_description(db::Connection& c, std::int64_t id, const std::string& text);
// How many accounts hold the role.
std::int64_t role_user_count(db::Connection& c, const std::string& name);
// Deletes the role with its permission set.
void delete_role_row(db::Connection& c, std::int64_t id);

// Gives the user `role` on behalf of `by`. Refuses (403) a change of one's own
// role and what the ceiling refuses (permissions/ceiling.h); 400 for an unknown role, 404
// for an unknown user. A real change ends the user's other sessions. Returns
// false when the user already had the role.
bool change_user_role(db::Connection& c, const http::AuthUser& by, std::int64_t user_id,
                      const std::string& role, std::string_view caller_token);

}  // namespace orvanta::perm

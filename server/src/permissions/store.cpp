/*
 * Keeps roles, permissions and the links between them in the database and renders them as JSON. At
 * start install_schema() creates the tables and sync() aligns them with the catalogue; after that,
 * requests read and change them through the other functions. The writers open no transaction of
 * their own, though several run more than one statement, so callers wrap them in one. Only
 * change_user_role() applies the ceiling checks itself; for set_role_permissions() the caller runs
 * check_may_grant() beforehand.
 */
#include "permissions/store.h"

#include <algorithm>

#include "auth/users.h"
#include "http/errors.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"

namespace orvanta::perm {

namespace json = boost::json;

namespace {

std::optional<std::int64_t> role_id_of(db::Connection& c, std::string_view name) {
  auto st = c.prepare("SELECT id FROM roles WHERE name = ?");
  st.bind_all(name);
  if (!st.step()) return std::nullopt;
  return st.int64(0);
}

std::optional<std::int64_t> permission_id_of(db::Connection& c, std::string_view code) {
  auto st = c.prepare("SELECT id FROM permissions WHERE code = ?");
  st.bind_all(code);
  if (!st.step()) return std::nullopt;
  return st.int64(0);
}

// Granting a pair that exists is a no-op through the primary key, so callers need not look first.
void grant(db::Connection& c, std::int64_t role_id, std::int64_t permission_id) {
  c.execute("INSERT OR IGNORE INTO role_permissions(role_id, permission_id) VALUES (?, ?)", role_id,
            permission_id);
}

// Brings the tables in step with the catalogue and the system roles.
void sync(db::Connection& c) {
  for (const auto& r : system_roles()) {
    // An existing row with this name gets its texts reset and is made active and system again; its
    // permission links are not touched.
    c.execute(
        "INSERT INTO roles(name, display_name, description, is_system) VALUES (?, ?, ?, 1) "
        "ON CONFLICT(name) DO UPDATE SET display_name = excluded.display_name, "
        "description = excluded.description, is_system = 1, is_active = 1",
        r.name, r.display_name, r.description);
  }
  // Both branches below advance it once, so positions run 0, 1, 2 in catalogue order, and a
  // reordered catalogue renumbers the existing rows.
  std::int64_t position = 0;
  for (const auto& p : catalogue()) {
    // A known code gets new texts but no grants; granting again here would undo a removal made
    // earlier from a system role.
    if (permission_id_of(c, p.code)) {
      c.execute("UPDATE permissions SET name = ?, module = ?, position = ? WHERE code = ?", p.name,
                p.module, position++, p.code);
      continue;
    }
    c.execute("INSERT INTO permissions(code, name, module, position) VALUES (?, ?, ?, ?)", p.code,
              p.name, p.module, position++);
    // Read before the grants, which insert rows themselves and would change the last id.
    const std::int64_t id = c.last_insert_id();
    // The lookup finds each role, because the first loop has just inserted or updated it.
    for (const auto& r : system_roles())
      if (r.starts_with(p)) grant(c, *role_id_of(c, r.name), id);
  }
  // Collects the ids first, so that no rows are deleted while the SELECT over the same table is
  // still being stepped.
  std::vector<std::int64_t> gone;
  {
    auto st = c.prepare("SELECT id, code FROM permissions");
    while (st.step())
      if (!in_catalogue(st.text(1))) gone.push_back(st.int64(0));
  }
  for (auto id : gone) {
    // Links go before the permission they refer to, so no link is left pointing at a missing row.
    c.execute("DELETE FROM role_permissions WHERE permission_id = ?", id);
    c.execute("DELETE FROM permissions WHERE id = ?", id);
  }
  // Runs last, over the final list, and fills in whatever link is missing; the ones already there
  // are ignored.
  const auto super_admin = *role_id_of(c, kSuperAdmin);
  for (auto id : all_permission_ids(c)) grant(c, super_admin, id);
}

// Reads columns by index, so the statement must select kPermissionColumns, in that order.
json::object permission_json(db::Statement& st) {
  return {{"id", st.int64(0)}, {"code", st.text(1)}, {"name", st.text(2)}, {"module", st.text(3)}};
}

constexpr const char* kPermissionColumns = "p.id, p.code, p.name, p.module";

}  // namespace

// The CREATE statements have no IF NOT EXISTS, so they belong to a named migration step, while
// sync() runs on every call.
void install_schema(db::Database& db) {
  db.migrate("permissions.1",
             {"CREATE TABLE permissions ("
              "  id INTEGER PRIMARY KEY,"
              "  code TEXT NOT NULL UNIQUE,"
              "  name TEXT NOT NULL,"
              "  module TEXT NOT NULL,"
              "  position INTEGER NOT NULL)",
              "CREATE TABLE roles ("
              "  id INTEGER PRIMARY KEY,"
              "  name TEXT NOT NULL UNIQUE,"
              "  display_name TEXT NOT NULL,"
              "  description TEXT NOT NULL DEFAULT '',"
              "  is_system INTEGER NOT NULL DEFAULT 0,"
              "  is_active INTEGER NOT NULL DEFAULT 1)",
              "CREATE TABLE role_permissions ("
              "  role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,"
              "  permission_id INTEGER NOT NULL REFERENCES permissions(id) ON DELETE CASCADE,"
              "  PRIMARY KEY (role_id, permission_id))"});
  db.transaction([](db::Connection& c) { sync(c); });
}

std::vector<std::string> codes_of_role(db::Connection& c, std::string_view role, bool if_active) {
  auto st = c.prepare(
      "SELECT p.code FROM roles r JOIN role_permissions rp ON rp.role_id = r.id "
      "JOIN permissions p ON p.id = rp.permission_id WHERE r.name = ? AND (r.is_active = 1 OR ?)");
  // The second value switches the filter off: with if_active true it binds 0 and only active roles
  // match, with false it binds 1 and the role matches in either state.
  st.bind_all(role, !if_active);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

bool role_exists(db::Connection& c, std::string_view name) {
  return role_id_of(c, name).has_value();
}

std::optional<RoleRow> find_role(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT id, name, display_name, description, is_system, is_active FROM roles WHERE id = ?");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return RoleRow{st.int64(0), st.text(1), st.text(2), st.text(3), st.boolean(4), st.boolean(5)};
}

std::vector<std::int64_t> all_permission_ids(db::Connection& c) {
  auto st = c.prepare("SELECT id FROM permissions ORDER BY position");
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.int64(0));
  return out;
}

json::array permissions_json(db::Connection& c) {
  auto st = c.prepare(std::string("SELECT ") + kPermissionColumns +
                      " FROM permissions p ORDER BY p.position");
  json::array out;
  while (st.step()) out.push_back(permission_json(st));
  return out;
}

json::object permissions_by_module_json(db::Connection& c) {
  json::object out;
  for (auto& v : permissions_json(c)) {
    // Indexing an absent module inserts a null, which the next line turns into an array. The
    // object keeps insertion order, so modules appear in the order of their first permission.
    auto& list = out[v.as_object().at("module").as_string()];  // first seen, first shown
    if (!list.is_array()) list = json::array();
    list.as_array().push_back(v);
  }
  return out;
}

json::object role_json(db::Connection& c, const RoleRow& role) {
  auto st = c.prepare(std::string("SELECT ") + kPermissionColumns +
                      " FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
                      "WHERE rp.role_id = ? ORDER BY p.position");
  st.bind_all(role.id);
  json::array permissions;
  while (st.step()) permissions.push_back(permission_json(st));
  return {{"id", role.id},
          {"name", role.name},
          {"display_name", role.display_name},
          {"description", role.description},
          {"is_system", role.is_system},
          {"is_active", role.is_active},
          {"permissions", std::move(permissions)}};
}

json::array roles_json(db::Connection& c) {
  std::vector<std::int64_t> ids;
  {
    // Custom roles have is_system 0 and so follow the system ones, each group by id.
    auto st = c.prepare("SELECT id FROM roles ORDER BY is_system DESC, id");
    while (st.step()) ids.push_back(st.int64(0));
  }
  json::array out;
  for (auto id : ids) out.push_back(role_json(c, *find_role(c, id)));
  return out;
}

json::array permissions_of_json(db::Connection& c, const std::vector<std::string>& codes) {
  json::array out;
  // Filters the full list instead of looking up each code, which keeps catalogue order and drops
  // codes that have no record.
  for (auto& v : permissions_json(c)) {
    const auto& code = v.as_object().at("code").as_string();
    if (std::find(codes.begin(), codes.end(), std::string_view(code)) != codes.end())
      out.push_back(v);
  }
  return out;
}

void set_role_permissions(db::Connection& c, std::int64_t role_id,
                          const std::vector<std::int64_t>& permission_ids) {
  // Checks all ids before the DELETE, so an unknown one leaves the old set in place.
  const auto known = all_permission_ids(c);
  for (auto id : permission_ids)
    if (std::find(known.begin(), known.end(), id) == known.end())
      throw http::bad_request("权限不存在: " + std::to_string(id));
  // Replaces the whole set: a role holding {1, 2} given {2, 3} ends with {2, 3}, and an empty list
  // leaves it with none.
  c.execute("DELETE FROM role_permissions WHERE role_id = ?", role_id);
  for (auto id : permission_ids) grant(c, role_id, id);
}

std::int64_t insert_role(db::Connection& c, const std::string& name,
                         const std::string& display_name, const std::string& description) {
  // Leaves is_system and is_active to the column defaults, 0 and 1, which makes it an active
  // custom role.
  c.execute("INSERT INTO roles(name, display_name, description) VALUES (?, ?, ?)", name,
            display_name, description);
  return c.last_insert_id();
}

// `role` must have been read before the rename, as its name selects the users to move. Without the
// second update they would name a role that no longer exists and lose their permissions.
void rename_role(db::Connection& c, const RoleRow& role, const std::string& name) {
  c.execute("UPDATE roles SET name = ? WHERE id = ?", name, role.id);
  c.execute("UPDATE users SET role = ? WHERE role = ?", name, role.name);
}

void set_role_display_name(db::Connection& c, std::int64_t id, const std::string& text) {
  c.execute("UPDATE roles SET display_name = ? WHERE id = ?", text, id);
}

void set_role_description(db::Connection& c, std::int64_t id, const std::string& text) {
  c.execute("UPDATE roles SET description = ? WHERE id = ?", text, id);
}

std::int64_t role_user_count(db::Connection& c, const std::string& name) {
  auto st = c.prepare("SELECT COUNT(*) FROM users WHERE role = ?");
  st.bind_all(name);
  // COUNT(*) yields one row even when nobody holds the role, so the result of step() needs no
  // test.
  st.step();
  return st.int64(0);
}

// Does not look at is_system or at users holding the role; delete_role() in the endpoints does
// that first. Links are deleted explicitly, so it does not rely on the cascade, which SQLite
// applies only with foreign keys enabled.
void delete_role_row(db::Connection& c, std::int64_t id) {
  c.execute("DELETE FROM role_permissions WHERE role_id = ?", id);
  c.execute("DELETE FROM roles WHERE id = ?", id);
}

bool change_user_role(db::Connection& c, const http::AuthUser& by, std::int64_t user_id,
                      const std::string& role, std::string_view caller_token) {
  if (!role_exists(c, role)) throw http::bad_request("角色无效");
  auto u = auth::find_user(c, user_id);
  if (!u) throw http::not_found("用户不存在");
  // Precedes the check on one's own account, so sending a user's current role back is a no-op even
  // for oneself.
  if (u->role == role) return false;
  if (user_id == by.id) throw http::forbidden("不能修改自己的角色");
  // Two separate limits: this one concerns the role the account has now, the next one the role it
  // is to get.
  check_may_change_account(c, by, *u, AccountChange::role);
  check_may_give_role(c, by, role);
  c.execute("UPDATE users SET role = ? WHERE id = ?", role, user_id);
  auth::Sessions::revoke_others(c, user_id, caller_token);
  return true;
}

}  // namespace orvanta::perm

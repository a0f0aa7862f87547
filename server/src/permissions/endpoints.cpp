// The /api/permissions routes (contract in permissions.h).
#include <algorithm>

#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"
#include "permissions/permissions.h"
#include "permissions/store.h"

namespace orvanta {

namespace {

constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxDisplayName = 64;
constexpr std::size_t kMaxDescription = 500;

// Compares against ASCII ranges, so the result does not depend on the locale and any byte of a
// multi-byte character is refused.
bool is_role_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
  });
}

// An empty optional means the field was not sent, which update_role() takes as "leave as it is".
struct RoleBody {
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::vector<std::int64_t>> permission_ids;
};

// Serves both creating and changing a role, so it checks only the form of what was sent;
// create_role() itself insists on name and display_name.
RoleBody read_body(const http::Fields& f) {
  RoleBody b;
  b.name = f.opt_string("name");
  if (b.name && !is_role_name(*b.name))
    throw http::bad_request("角色代码只能包含字母、数字和下划线（1 到 64 个字符）");
  b.display_name = f.opt_string("display_name");
  if (b.display_name && (b.display_name->empty() || b.display_name->size() > kMaxDisplayName))
    throw http::bad_request("显示名称长度应为 1 到 64");
  b.description = f.opt_string("description");
  if (b.description && b.description->size() > kMaxDescription) throw http::bad_request("描述过长");
  if (f.has("permission_ids")) {
    const json::array* ids = f.opt_array("permission_ids");
    if (!ids) throw http::bad_request("字段 permission_ids 必须是权限 id 的列表");
    // Set before the loop so that an empty list stays distinct from a missing field: [] clears the
    // role's permissions, no field keeps them.
    b.permission_ids.emplace();
    for (const auto& v : *ids) {
      // A number with a fraction part, such as 3.0, is stored as a double and refused, as is one
      // too large for a signed 64-bit integer.
      if (!v.is_int64() || v.as_int64() <= 0)
        throw http::bad_request("字段 permission_ids 必须是权限 id 的列表");
      // Drops repeats, so [4, 4, 7] becomes [4, 7]. check_system_change() compares this list with
      // the full set element by element, and a repeat would make equal sets differ.
      if (std::find(b.permission_ids->begin(), b.permission_ids->end(), v.as_int64()) ==
          b.permission_ids->end())
        b.permission_ids->push_back(v.as_int64());
    }
  }
  return b;
}

void check_name_free(db::Connection& c, const std::string& name) {
  if (perm::role_exists(c, name)) throw http::HttpError(409, "角色代码已存在");
}

perm::RoleRow existing_role(db::Connection& c, std::int64_t id) {
  auto role = perm::find_role(c, id);
  if (!role) throw http::not_found("角色不存在");
  return *role;
}

// A system role takes only a new permission set; the same texts may be sent back.
void check_system_change(db::Connection& c, const perm::RoleRow& role, const RoleBody& b) {
  // A field that was not sent never counts as a difference.
  auto differs = [](const std::optional<std::string>& sent, const std::string& kept) {
    return sent && *sent != kept;
  };
  if (differs(b.name, role.name) || differs(b.display_name, role.display_name) ||
      differs(b.description, role.description))
    throw http::forbidden("系统内置角色不能修改名称、显示名称和描述");
  if (role.name != perm::kSuperAdmin || !b.permission_ids) return;
  auto all = perm::all_permission_ids(c);
  // Sorts a copy, because the two lists come in different orders: the client's and the
  // catalogue's. After sorting, [3, 1, 2] equals [1, 2, 3], and a missing or extra id still shows.
  auto sent = *b.permission_ids;
  std::sort(all.begin(), all.end());
  std::sort(sent.begin(), sent.end());
  if (sent != all) throw http::forbidden("超级管理员始终拥有全部权限");
}

// Must run inside a transaction, as it makes several writes and can still throw between them, for
// instance when set_role_permissions() meets an unknown id after a rename.
json::object update_role(db::Connection& c, const http::AuthUser& by, std::int64_t id,
                         const RoleBody& b) {
  const auto role = existing_role(c, id);
  // Runs before the writes, while role_permissions still holds the old set; afterwards every sent
  // id would count as already held.
  if (b.permission_ids) perm::check_may_grant(c, by, id, *b.permission_ids);
  if (role.is_system) {
    check_system_change(c, role, b);
  } else {
    // Skips an unchanged name, which check_name_free() would otherwise report as taken by this
    // very role.
    if (b.name && *b.name != role.name) {
      check_name_free(c, *b.name);
      perm::rename_role(c, role, *b.name);
    }
    if (b.display_name) perm::set_role_display_name(c, id, *b.display_name);
    if (b.description) perm::set_role_description(c, id, *b.description);
  }
  if (b.permission_ids) perm::set_role_permissions(c, id, *b.permission_ids);
  // Reads the row again, since `role` still holds the values from before the update.
  return perm::role_json(c, existing_role(c, id));
}

void delete_role(db::Connection& c, std::int64_t id) {
  const auto role = existing_role(c, id);
  if (role.is_system) throw http::forbidden("系统内置角色不能删除");
  // Users refer to a role by its name, so deleting one in use would leave accounts naming a role
  // that has no row and therefore no permissions.
  if (perm::role_user_count(c, role.name) > 0)
    throw http::HttpError(409, "仍有用户使用该角色，不能删除");
  perm::delete_role_row(c, id);
}

Response list_permissions(App& app, Request&) {
  return Response::json(app.db.run([](db::Connection& c) { return perm::permissions_json(c); }));
}

Response permissions_by_module(App& app, Request&) {
  return Response::json(
      app.db.run([](db::Connection& c) { return perm::permissions_by_module_json(c); }));
}

Response list_roles(App& app, Request&) {
  return Response::json(app.db.run([](db::Connection& c) { return perm::roles_json(c); }));
}

Response create_role(App& app, Request& req) {
  auto b = read_body(req.fields());
  if (!b.name) throw http::bad_request("缺少字段 name");
  if (!b.display_name) throw http::bad_request("缺少字段 display_name");
  // Without permission_ids the role starts with none.
  const auto permission_ids = b.permission_ids.value_or(std::vector<std::int64_t>{});
  auto role = app.db.transaction([&](db::Connection& c) {
    // The name check and the insert share one transaction, so a taken name is answered with 409
    // before the insert runs into the UNIQUE constraint.
    check_name_free(c, *b.name);
    // Role 0 stands for a role that has no row yet, so all the ids are measured against the
    // caller.
    perm::check_may_grant(c, req.auth(), 0, permission_ids);
    const auto id = perm::insert_role(c, *b.name, *b.display_name, b.description.value_or(""));
    perm::set_role_permissions(c, id, permission_ids);
    return perm::role_json(c, existing_role(c, id));
  });
  return Response::json(role, 201);
}

Response change_role(App& app, Request& req) {
  auto b = read_body(req.fields());
  const auto id = req.id_param();
  auto role =
      app.db.transaction([&](db::Connection& c) { return update_role(c, req.auth(), id, b); });
  // A changed permission set or name can affect any number of holders, so this is not limited to
  // one user; it follows the transaction so that the new state is what gets read.
  app.live.recheck_all();
  return Response::json(role);
}

Response remove_role(App& app, Request& req) {
  const auto id = req.id_param();
  app.db.transaction([&](db::Connection& c) { delete_role(c, id); });
  return Response::message("角色已删除");
}

Response my_permissions(App& app, Request& req) {
  const auto& user = req.auth();
  // Starts from the codes already loaded for this request and looks up only their display records.
  return Response::json(app.db.run(
      [&](db::Connection& c) { return perm::permissions_of_json(c, user.permissions); }));
}

Response set_user_role(App& app, Request& req) {
  const auto user_id = req.id_param("user_id");
  const auto role_id = req.fields().integer("role_id");
  auto user = app.db.transaction([&](db::Connection& c) {
    // The client sends an id, but users.role stores the name, so the id is resolved first.
    auto role = perm::find_role(c, role_id);
    if (!role) throw http::not_found("角色不存在");
    perm::change_user_role(c, req.auth(), user_id, role->name, req.bearer_token());
    // The user exists at this point, because change_user_role() throws 404 otherwise.
    return *auth::find_user(c, user_id);
  });
  app.live.recheck(user_id);
  return Response::json(auth::user_json(user));
}

}  // namespace

void install_roles(App& app) {
  // Comes first because the permission loader below queries these tables.
  perm::install_schema(app.db);
  // Uses the default if_active, so a user whose role is inactive gets no permissions, unlike in
  // the ceiling checks. The lambda keeps a reference to app, which must outlive the router's use
  // of it.
  app.router.set_permission_loader([&app](const http::AuthUser& user) {
    return app.db.run([&](db::Connection& c) { return perm::codes_of_role(c, user.role); });
  });

  auto& r = app.router;
  const auto read = Access::need(perm::kRolesRead);
  const auto write = Access::need(perm::kRolesWrite);
  r.get("/api/permissions/permissions", read, with_app(app, list_permissions));
  r.get("/api/permissions/permissions/by-module", read, with_app(app, permissions_by_module));
  r.get("/api/permissions/roles", read, with_app(app, list_roles));
  r.post("/api/permissions/roles", write, with_app(app, create_role));
  r.put("/api/permissions/roles/{id}", write, with_app(app, change_role));
  r.del("/api/permissions/roles/{id}", write, with_app(app, remove_role));
  r.get("/api/permissions/my-permissions", Access::User, with_app(app, my_permissions));
  // Changes an account rather than a role, hence the users permission; what may be given is
  // limited further in change_user_role().
  r.post("/api/permissions/users/{user_id}/role", Access::need(perm::kUsersWrite),
         with_app(app, set_user_role));
}

}  // namespace orvanta

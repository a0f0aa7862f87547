// /api/users: account administration (permissions users.read, users.write).
// A "super_admin" account cannot be deleted, the last active one keeps its
// role and stays active, and nobody changes their own role. What a caller
// gives and which accounts the caller changes are capped by what the caller
// holds (permissions/ceiling.h). Deleting an account also removes
// what the modules hold for it (App::on_account_delete): files, managed instances.
// An optional phone (the sign-in screen's rule, one account per phone) lets an
// account made here sign in by text-message code.
//
// A new password, a disable or a new role ends the account's other sessions:
// their tokens stop working at once, and their live connections close. The session that made the
// change stays valid when it is the account's own.
#include "accounts/accounts.h"
#include "auth/crypto.h"
#include "auth/names.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"
#include "permissions/store.h"

namespace orvanta {

namespace {

constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxText = 128;

std::optional<std::string> checked_text(const http::Fields& f, std::string_view key) {
  auto v = f.opt_string(key);
  if (v && v->size() > kMaxText) throw http::bad_request("字段 " + std::string(key) + " 过长");
  return v;
}

std::optional<std::string> checked_password(const http::Fields& f) {
  auto v = f.opt_string("password");
  if (v && v->size() < kMinPassword) throw http::bad_request("密码至少 6 位");
  if (v && v->size() > 256) throw http::bad_request("密码过长");
  return v;
}

// An optional phone to sign in with: the sign-in screen's rule; "" for none.
std::optional<std::string> checked_phone(const http::Fields& f) {
  auto v = f.opt_string("phone");
  if (!v || v->empty()) return std::nullopt;
  if (!is_mobile_phone(*v)) throw http::bad_request("请输入正确的手机号");
  return v;
}

// "" means "clear the field".
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

void install_users(App& app) {
  app.router.get("/api/users", Access::need(perm::kUsersRead), [&app](Request&) {
    json::array out = app.db.run([&](db::Connection& c) {
      json::array list;
      auto st = c.prepare("SELECT id FROM users ORDER BY id");
      std::vector<std::int64_t> ids;
      while (st.step()) ids.push_back(st.int64(0));
      for (auto id : ids)
        if (auto u = auth::find_user(c, id)) list.push_back(auth::user_json(*u));
      return list;
    });
    return Response::json(out);
  });

  app.router.post("/api/users", Access::need(perm::kUsersWrite), [&app](Request& req) {
    auto f = req.fields();
    auth::NewUser n;
    n.username = f.string("username");
    if (n.username.empty() || n.username.size() > 64)
      throw http::bad_request("用户名长度应为 1 到 64");
    n.username = auth::checked_account_name(n.username);
    if (n.username.size() > 64) throw http::bad_request("用户名长度应为 1 到 64");
    auto password = checked_password(f);
    if (!password) throw http::bad_request("缺少字段 password");
    n.nickname = non_empty(checked_text(f, "nickname"));
    n.email = non_empty(checked_text(f, "email"));
    n.phone = checked_phone(f);
    n.role = f.opt_string("role").value_or("user");
    n.password_hash = auth::hash_password(*password);
    auto user = app.db.transaction([&](db::Connection& c) {
      if (!perm::role_exists(c, n.role)) throw http::bad_request("角色无效");
      perm::check_may_give_role(c, req.auth(), n.role);
      return auth::insert_user(c, n, app.clock);
    });
    return Response::json(auth::user_json(user), 201);
  });

  app.router.put("/api/users/{id}", Access::need(perm::kUsersWrite), [&app](Request& req) {
    std::int64_t id = req.id_param();
    auto f = req.fields();
    auto password = checked_password(f);
    auto nickname = checked_text(f, "nickname");
    auto email = checked_text(f, "email");
    auto phone = checked_phone(f);
    auto is_active = f.opt_bool("is_active");
    auto role = f.opt_string("role");
    std::optional<std::string> hash;
    if (password) hash = auth::hash_password(*password);
    auto user = app.db.transaction([&](db::Connection& c) {
      auto u = auth::find_user(c, id);
      if (!u) throw http::not_found("用户不存在");
      if (is_active && !*is_active)
        perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::disable);
      if (role) perm::change_user_role(c, req.auth(), id, *role, req.bearer_token());
      perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::edit);
      if (hash) c.execute("UPDATE users SET password_hash = ? WHERE id = ?", *hash, id);
      if (hash) auth::Sessions::revoke_others(c, id, req.bearer_token());
      if (nickname)
        c.execute("UPDATE users SET nickname = ? WHERE id = ?", non_empty(nickname), id);
      if (email) c.execute("UPDATE users SET email = ? WHERE id = ?", non_empty(email), id);
      if (phone && phone != u->phone) {
        if (auth::find_user_by_phone(c, *phone)) throw http::conflict("手机号已注册");
        c.execute("UPDATE users SET phone = ? WHERE id = ?", *phone, id);
      }
      if (is_active) {
        c.execute("UPDATE users SET is_active = ? WHERE id = ?", *is_active, id);
        if (!*is_active) auth::Sessions::revoke_all(c, id);
      }
      return *auth::find_user(c, id);
    });
    app.live.recheck(id);
    return Response::json(auth::user_json(user));
  });

  app.router.del("/api/users/{id}", Access::need(perm::kUsersWrite), [&app](Request& req) {
    std::int64_t id = req.id_param();
    auto after = app.db.transaction([&](db::Connection& c) {
      auto u = auth::find_user(c, id);
      if (!u) throw http::not_found("用户不存在");
      perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::remove);
      std::vector<std::function<void()>> done;
      for (const auto& cleanup : app.on_account_delete)
        if (auto f = cleanup(c, id)) done.push_back(std::move(f));
      c.execute("DELETE FROM users WHERE id = ?", id);
      return done;
    });
    for (const auto& f : after) f();
    return Response::message("用户已删除");
  });
}

}  // namespace orvanta

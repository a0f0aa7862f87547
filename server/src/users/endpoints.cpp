// The /api/users routes (contract in users.h).
#include <cmath>
#include <functional>
#include <vector>

#include "accounts/accounts.h"
#include "auth/crypto.h"
#include "auth/names.h"
#include "budget/store.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"
#include "permissions/store.h"
#include "users/store.h"
#include "users/users.h"

namespace orvanta {

namespace {

// Sizes are counted in bytes, as std::string::size does. A Chinese character takes three bytes in
// UTF-8, so kMaxText leaves room for 42 of them.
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
  // Absent and "" both give nullopt, so an empty phone in a PUT leaves the stored number as it is.
  if (!v || v->empty()) return std::nullopt;
  if (!is_mobile_phone(*v)) throw http::bad_request("请输入正确的手机号");
  return v;
}

// `monthly_budget_yuan`: absent (nothing), null (no limit) or yuan ≥ 0.
std::optional<std::optional<double>> checked_budget(const http::Fields& f) {
  // The outer optional says whether the field was sent, the inner one whether there is a limit: {}
  // gives nullopt, null gives an engaged outer with an empty inner, and 0 gives a limit of 0.
  const auto* v = f.object().if_contains("monthly_budget_yuan");
  if (!v) return std::nullopt;
  // The type is spelled out because a plain std::nullopt would empty the outer optional and read
  // as "not sent".
  if (v->is_null()) return std::optional<double>();
  // The kind is tested first because to_number throws on a non-number. Infinity would pass the < 0
  // test, so isfinite has to reject it.
  if (!v->is_number() || !std::isfinite(v->to_number<double>()) || v->to_number<double>() < 0) {
    throw http::bad_request("每月预算需要是不小于 0 的数字（元），或留空表示不限");
  }
  return std::optional<double>(v->to_number<double>());
}

// An account's record with its monthly budget.
json::object with_budget(db::Connection& c, const auth::UserRow& u) {
  auto out = auth::user_json(u);
  out["monthly_budget_yuan"] = users::monthly_budget_json(c, u.id);
  return out;
}

// "" means "clear the field".
std::optional<std::string> non_empty(std::optional<std::string> v) {
  // Lets callers tell "sent empty" from "not sent": apply_change tests the raw field first, then
  // passes it through here so that "" is stored as NULL.
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The fields of PUT /api/users/{id}, each optional.
struct UserChange {
  // nullopt in a field means "leave as it is". An empty nickname or email stays in here as "",
  // because it asks for the field to be cleared.
  std::optional<std::string> password_hash;
  std::optional<std::string> nickname;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<bool> is_active;
  std::optional<std::string> role;
  std::optional<std::optional<double>> monthly_budget;
};

UserChange read_change(const http::Fields& f) {
  UserChange ch;
  auto password = checked_password(f);
  ch.nickname = checked_text(f, "nickname");
  ch.email = checked_text(f, "email");
  ch.phone = checked_phone(f);
  ch.is_active = f.opt_bool("is_active");
  ch.role = f.opt_string("role");
  ch.monthly_budget = checked_budget(f);
  // Hashing comes last, so a request with a bad field is turned down before any hash is made.
  if (password) ch.password_hash = auth::hash_password(*password);
  return ch;
}

// Runs inside update_user's transaction. `u` keeps the values from before the change, which the
// checks and the phone comparison below rely on.
auth::UserRow apply_change(db::Connection& c, const Request& req, std::int64_t id,
                           const UserChange& ch) {
  auto u = auth::find_user(c, id);
  if (!u) throw http::not_found("用户不存在");
  // The disable check runs only for is_active = false; switching an account on needs just the edit
  // check.
  if (ch.is_active && !*ch.is_active)
    perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::disable);
  if (ch.role) perm::change_user_role(c, req.auth(), id, *ch.role, req.bearer_token());
  perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::edit);
  if (ch.password_hash) users::set_password_hash(c, id, *ch.password_hash);
  if (ch.password_hash) auth::Sessions::revoke_others(c, id, req.bearer_token());
  if (ch.nickname) users::set_nickname(c, id, non_empty(ch.nickname));
  if (ch.email) users::set_email(c, id, non_empty(ch.email));
  // An unchanged phone is skipped. Otherwise the lookup would find this very account and answer
  // with a conflict.
  if (ch.phone && ch.phone != u->phone) {
    if (auth::find_user_by_phone(c, *ch.phone)) throw http::conflict("手机号已注册");
    users::set_phone(c, id, *ch.phone);
  }
  if (ch.is_active) {
    users::set_active(c, id, *ch.is_active);
    // revoke_all takes no token to spare, unlike revoke_others above, so disabling an account ends
    // all its sessions.
    if (!*ch.is_active) auth::Sessions::revoke_all(c, id);
  }
  if (ch.monthly_budget) budget::set_monthly_budget(c, id, *ch.monthly_budget);
  // Read again so that the answer shows the new values. The row was found above and nothing here
  // deletes it, hence the plain dereference.
  return *auth::find_user(c, id);
}

Response list_users(App& app, Request&) {
  return Response::json(app.db.run([](db::Connection& c) { return users::all_users_json(c); }));
}

Response create_user(App& app, Request& req) {
  auto f = req.fields();
  auth::NewUser n;
  n.username = f.string("username");
  if (n.username.empty() || n.username.size() > 64)
    throw http::bad_request("用户名长度应为 1 到 64");
  n.username = auth::checked_account_name(n.username);
  // checked_account_name may hand back a different string from the one it was given, so the length
  // is measured again on the result.
  if (n.username.size() > 64) throw http::bad_request("用户名长度应为 1 到 64");
  auto password = checked_password(f);
  if (!password) throw http::bad_request("缺少字段 password");
  n.nickname = non_empty(checked_text(f, "nickname"));
  n.email = non_empty(checked_text(f, "email"));
  n.phone = checked_phone(f);
  n.role = f.opt_string("role").value_or("user");
  n.password_hash = auth::hash_password(*password);
  const auto monthly = checked_budget(f);
  return Response::json(app.db.transaction([&](db::Connection& c) {
    // An unknown role is refused as a bad request before the caller's right to give it is looked
    // at.
    if (!perm::role_exists(c, n.role)) throw http::bad_request("角色无效");
    perm::check_may_give_role(c, req.auth(), n.role);
    const auto user = auth::insert_user(c, n, app.clock);
    // An absent budget writes nothing; an explicit null is passed on as an empty inner optional.
    if (monthly) budget::set_monthly_budget(c, user.id, *monthly);
    return with_budget(c, user);
  }),
                        201);
}

Response update_user(App& app, Request& req) {
  std::int64_t id = req.id_param();
  // Parsing and hashing happen before the transaction opens, so it isn't held open by them.
  const auto change = read_change(req.fields());
  auto user = app.db.transaction(
      [&](db::Connection& c) { return with_budget(c, apply_change(c, req, id, change)); });
  // Placed after the transaction so that the live connections are checked against the finished
  // change.
  app.live.recheck(id);
  return Response::json(user);
}

Response delete_user(App& app, Request& req) {
  std::int64_t id = req.id_param();
  auto after = app.db.transaction([&](db::Connection& c) {
    auto u = auth::find_user(c, id);
    if (!u) throw http::not_found("用户不存在");
    perm::check_may_change_account(c, req.auth(), *u, perm::AccountChange::remove);
    // Cleanups run inside the transaction, before the row goes, and may each return follow-up
    // work. If one throws, control leaves before the loop below and no follow-up runs.
    std::vector<std::function<void()>> done;
    for (const auto& cleanup : app.on_account_delete)
      if (auto f = cleanup(c, id)) done.push_back(std::move(f));
    users::delete_user_row(c, id);
    return done;
  });
  for (const auto& f : after) f();
  return Response::message("用户已删除");
}

}  // namespace

void install_users(App& app) {
  auto& r = app.router;
  // The routes test only the general permission; limits that depend on the target account or role
  // are checked in the handlers.
  const auto read = Access::need(perm::kUsersRead);
  const auto write = Access::need(perm::kUsersWrite);
  r.get("/api/users", read, with_app(app, list_users));
  r.post("/api/users", write, with_app(app, create_user));
  r.put("/api/users/{id}", write, with_app(app, update_user));
  r.del("/api/users/{id}", write, with_app(app, delete_user));
}

}  // namespace orvanta

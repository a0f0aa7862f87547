// The /api/users/invite* routes and the /register link (contract in
// invitations.h).
#include "auth/crypto.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"
#include "users/invitation_store.h"
#include "users/users.h"

namespace orvanta {

namespace {

// In hours: 72 is three days, 720 is thirty.
constexpr std::int64_t kDefaultHours = 72;
constexpr std::int64_t kMaxHours = 720;

Response create_invitation(App& app, Request& req) {
  std::string role = req.query_value("role").value_or("user");
  // This limit applies whatever the caller may grant, so no link can carry an administrator role.
  // The ceiling check below then tests the caller's right to give even these two.
  if (role != "user" && role != "guest") throw http::bad_request("邀请角色只能是普通用户或访客");
  std::int64_t hours = req.query_int("expires_hours").value_or(kDefaultHours);
  if (hours < 1 || hours > kMaxHours) throw http::bad_request("有效期必须在 1 到 720 小时之间");
  std::string code = auth::random_hex(12);
  std::int64_t now = app.clock.now_s();
  // Stored times are in seconds: 72 hours adds 259200. iso_utc takes milliseconds, hence the
  // factor of 1000 in the answer.
  std::int64_t expires = now + hours * 3600;
  app.db.run([&](db::Connection& c) {
    perm::check_may_give_role(c, req.auth(), role);
    users::insert_invitation(c, code, role, req.auth().id, now, expires);
  });
  return Response::json({{"invite_code", code},
                         {"code", code},
                         {"role", role},
                         {"expires_at", iso_utc(expires * 1000)},
                         {"message", "邀请链接已创建"}});
}

Response list_invitations(App& app, Request&) {
  // Read once, so that every row of the list is judged at the same instant.
  std::int64_t now = app.clock.now_s();
  return Response::json(
      app.db.run([&](db::Connection& c) { return users::invitations_json(c, now); }));
}

Response delete_invitation(App& app, Request& req) {
  app.db.run([&](db::Connection& c) {
    // Matches on the code alone, so used and expired invitations can be deleted too.
    if (!users::delete_invitation(c, req.param("code"))) throw http::not_found("邀请码不存在");
  });
  return Response::message("邀请码已删除");
}

// Only looks at the code and doesn't consume it. A code that can't be used is answered with valid
// = false and a reason, not with an HTTP error. The result can be outdated by the time of
// registration, which is why take_invitation tests again.
Response verify_invitation(App& app, Request& req) {
  std::string code = req.query_value("code").value_or("");
  if (code.empty()) return Response::json({{"valid", false}, {"message", "缺少邀请码"}});
  return app.db.run([&](db::Connection& c) {
    if (auto why = invitation_problem(c, app.clock, code))
      return Response::json({{"valid", false}, {"message", *why}});
    // invitation_problem has just found this row on the same connection, so it is dereferenced
    // without a test.
    auto row = users::find_invitation(c, code);
    json::object info{{"role", row->inv.role}, {"expires_at", iso_utc(row->expires_at * 1000)}};
    // created_by is empty once the inviter's account is deleted; inviter_name is then left out. An
    // unset or empty nickname falls back to the username.
    if (row->inv.created_by) {
      if (auto inviter = auth::find_user(c, *row->inv.created_by))
        info["inviter_name"] = inviter->nickname && !inviter->nickname->empty() ? *inviter->nickname
                                                                                : inviter->username;
    }
    return Response::json({{"valid", true}, {"info", info}});
  });
}

// The invitation link names this server; opened in a browser, it leads on
// to the registration screen of the interface, with the code when it is one.
Response register_link(App& app, Request& req) {
  std::string target = app.options.interface_origin + "/register";
  const auto code = req.query_value("code");
  // Only hex digits reach the URL, so the code needs no escaping: "ab12" leads to
  // /register?code=ab12, while "a&b" leads to plain /register.
  if (code && !code->empty() && code->size() <= 64 &&
      code->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    target += "?code=" + *code;
  Response res;
  res.status = 302;
  res.headers.emplace_back("Location", std::move(target));
  res.body = R"({"message":"请在客户端中完成注册"})";
  return res;
}

}  // namespace

void install_invitations(App& app) {
  // The table has to be there before a route can query it.
  users::install_invitation_schema(app.db);
  auto& r = app.router;
  const auto read = Access::need(perm::kInvitationsRead);
  const auto write = Access::need(perm::kInvitationsWrite);
  r.post("/api/users/invite", write, with_app(app, create_invitation));
  r.get("/api/users/invite/list", read, with_app(app, list_invitations));
  r.del("/api/users/invite/{code}", write, with_app(app, delete_invitation));
  // Public, because whoever opens an invitation has no account to sign in with yet.
  r.get("/api/users/invite/verify", Access::Public, with_app(app, verify_invitation));
  r.get("/register", Access::Public, with_app(app, register_link));
}

}  // namespace orvanta

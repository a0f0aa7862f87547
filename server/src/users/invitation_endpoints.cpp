// Invitation links: /api/users/invite (create, super administrator),
// /api/users/invite/list, DELETE /api/users/invite/{code}, and the public
// /api/users/invite/verify?code=... that the registration screen calls.
//
// A code is 24 random hex characters, gives the role "user" or "guest", and
// is valid until expires_at (1 hour to 30 days after creation) and until one
// registration uses it.
#include "auth/crypto.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/ceiling.h"
#include "users/invitations.h"

namespace orvanta {

namespace {

constexpr std::int64_t kDefaultHours = 72;
constexpr std::int64_t kMaxHours = 720;

void install_schema(db::Database& db) {
  db.migrate("invitations.1", {"CREATE TABLE invitations ("
                               "  code TEXT PRIMARY KEY,"
                               "  role TEXT NOT NULL,"
                               "  created_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                               "  created_at INTEGER NOT NULL,"
                               "  expires_at INTEGER NOT NULL,"
                               "  used INTEGER NOT NULL DEFAULT 0,"
                               "  used_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                               "  used_at INTEGER)"});
}

struct Row {
  Invitation inv;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool used = false;
};

std::optional<Row> find(db::Connection& c, const std::string& code) {
  auto st = c.prepare(
      "SELECT code, role, created_by, created_at, expires_at, used FROM invitations WHERE code = "
      "?");
  st.bind_all(code);
  if (!st.step()) return std::nullopt;
  return Row{{st.text(0), st.text(1), st.opt_int64(2)}, st.int64(3), st.int64(4), st.boolean(5)};
}

}  // namespace

std::optional<std::string> invitation_problem(db::Connection& c, const Clock& clock,
                                              const std::string& code) {
  auto row = find(c, code);
  if (!row) return "邀请码不存在";
  if (row->used) return "邀请码已使用";
  if (row->expires_at <= clock.now_s()) return "邀请码已过期";
  return std::nullopt;
}

std::optional<Invitation> take_invitation(db::Connection& c, const Clock& clock,
                                          const std::string& code) {
  std::int64_t now = clock.now_s();
  c.execute(
      "UPDATE invitations SET used = 1, used_at = ? WHERE code = ? AND used = 0 AND expires_at > ?",
      now, code, now);
  if (c.changes() != 1) return std::nullopt;
  return find(c, code)->inv;
}

void set_invitation_user(db::Connection& c, const std::string& code, std::int64_t user_id) {
  c.execute("UPDATE invitations SET used_by = ? WHERE code = ?", user_id, code);
}

void install_invitations(App& app) {
  install_schema(app.db);

  app.router.post("/api/users/invite", Access::need(perm::kInvitationsWrite), [&app](Request& req) {
    std::string role = req.query_value("role").value_or("user");
    if (role != "user" && role != "guest") throw http::bad_request("邀请角色只能是普通用户或访客");
    std::int64_t hours = req.query_int("expires_hours").value_or(kDefaultHours);
    if (hours < 1 || hours > kMaxHours) throw http::bad_request("有效期必须在 1 到 720 小时之间");
    std::string code = auth::random_hex(12);
    std::int64_t now = app.clock.now_s();
    std::int64_t expires = now + hours * 3600;
    app.db.run([&](db::Connection& c) {
      perm::check_may_give_role(c, req.auth(), role);
      c.execute(
          "INSERT INTO invitations(code, role, created_by, created_at, expires_at) VALUES (?, ?, "
          "?, ?, ?)",
          code, role, req.auth().id, now, expires);
    });
    return Response::json({{"invite_code", code},
                           {"code", code},
                           {"role", role},
                           {"expires_at", iso_utc(expires * 1000)},
                           {"message", "邀请链接已创建"}});
  });

  app.router.get("/api/users/invite/list", Access::need(perm::kInvitationsRead), [&app](Request&) {
    std::int64_t now = app.clock.now_s();
    json::array out = app.db.run([&](db::Connection& c) {
      json::array list;
      auto st = c.prepare(
          "SELECT i.code, i.role, i.used, i.expires_at, i.created_at, u.username, i.used_by "
          "FROM invitations i LEFT JOIN users u ON u.id = i.created_by ORDER BY i.created_at "
          "DESC, i.rowid DESC");
      while (st.step()) {
        json::object o;
        o["code"] = st.text(0);
        o["role"] = st.text(1);
        o["used"] = st.boolean(2);
        o["expired"] = st.int64(3) <= now;
        o["expires_at"] = iso_utc(st.int64(3) * 1000);
        o["created_at"] = iso_utc(st.int64(4) * 1000);
        o["created_by"] = st.is_null(5) ? json::value(nullptr) : json::value(st.text(5));
        o["used_by"] = st.is_null(6) ? json::value(nullptr) : json::value(st.int64(6));
        list.push_back(std::move(o));
      }
      return list;
    });
    return Response::json(out);
  });

  app.router.del("/api/users/invite/{code}", Access::need(perm::kInvitationsWrite),
                 [&app](Request& req) {
                   app.db.run([&](db::Connection& c) {
                     c.execute("DELETE FROM invitations WHERE code = ?", req.param("code"));
                     if (c.changes() == 0) throw http::not_found("邀请码不存在");
                   });
                   return Response::message("邀请码已删除");
                 });

  app.router.get("/api/users/invite/verify", Access::Public, [&app](Request& req) {
    std::string code = req.query_value("code").value_or("");
    if (code.empty()) return Response::json({{"valid", false}, {"message", "缺少邀请码"}});
    return app.db.run([&](db::Connection& c) {
      if (auto why = invitation_problem(c, app.clock, code))
        return Response::json({{"valid", false}, {"message", *why}});
      auto row = find(c, code);
      json::object info{{"role", row->inv.role}, {"expires_at", iso_utc(row->expires_at * 1000)}};
      if (row->inv.created_by) {
        if (auto inviter = auth::find_user(c, *row->inv.created_by))
          info["inviter_name"] = inviter->nickname && !inviter->nickname->empty()
                                     ? *inviter->nickname
                                     : inviter->username;
      }
      return Response::json({{"valid", true}, {"info", info}});
    });
  });

  // The invitation link names this server; opened in a browser, it leads on
  // to the registration screen of the interface, with the code when it is one.
  app.router.get("/register", Access::Public, [&app](Request& req) {
    std::string target = app.options.interface_origin + "/register";
    const auto code = req.query_value("code");
    if (code && !code->empty() && code->size() <= 64 &&
        code->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      target += "?code=" + *code;
    Response res;
    res.status = 302;
    res.headers.emplace_back("Location", std::move(target));
    res.body = R"({"message":"请在客户端中完成注册"})";
    return res;
  });
}

}  // namespace orvanta

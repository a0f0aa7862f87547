// The /api/auth/* routes (contract in accounts.h).
#include <memory>

#include "accounts/accounts.h"
#include "accounts/code_check.h"
#include "accounts/outbox.h"
#include "accounts/phone_user.h"
#include "accounts/store.h"
#include "auth/crypto.h"
#include "modules.h"
#include "users/invitations.h"

namespace orvanta {

namespace {

// In seconds. It counts from the newest code of either type, so a login code also holds back a
// register code for the same phone.
constexpr std::int64_t kResendInterval = 60;

// What the sign-in routes share.
struct SignInRoutes {
  // Held by reference: the app must outlive the handlers installed on its router.
  App& app;
  std::shared_ptr<accounts::Outbox> outbox;
  // The same object install_accounts returns, so its limiter, phone guard and password delay are
  // shared with whoever else signs users in through it.
  std::shared_ptr<PhoneSignIn> sign_in;
  // Every attempt costs one full password check, also for unknown names and
  // for accounts without a password, so that the time of the answer does not
  // tell which accounts exist.
  std::string unmatchable;
};
using RouteHandler = Response (*)(const SignInRoutes&, Request&);

// Changes A to Z only and leaves other bytes alone, so UTF-8 text survives: "Alice" becomes
// "alice".
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The type is stored with the code and is part of its hash, so a code sent for one purpose does
// not open the other.
bool valid_code_type(std::string_view t) { return t == "login" || t == "register"; }

json::object auth_result(const std::string& token, const auth::UserRow& user) {
  return {{"access_token", token}, {"token_type", "bearer"}, {"user", auth::user_json(user)}};
}

// The checks and the insert share one transaction, so a refusal at any step leaves no row behind.
// The code itself goes only to the outbox; the answer carries just the two times.
Response send_code(const SignInRoutes& s, Request& req) {
  auto f = req.fields();
  std::string phone = f.string("phone");
  if (!is_mobile_phone(phone)) throw http::bad_request("请输入正确的手机号");
  std::string type = f.opt_string("type").value_or("login");
  if (!valid_code_type(type)) throw http::bad_request("验证码类型无效");

  std::int64_t now = s.app.clock.now_s();
  std::string code = auth::random_digits(6);
  s.app.db.transaction([&](db::Connection& c) {
    if (auto until = s.sign_in->guard().locked_until(c, phone, now))
      throw http::too_many(auth::PhoneGuard::locked_detail(*until, now));
    // Only registration asks whether the phone is known. A login code may go to an unknown phone,
    // because the first sign-in makes the account.
    if (type == "register" && auth::find_user_by_phone(c, phone))
      throw http::bad_request("该手机号已注册，请直接登录");
    if (auto last = accounts::last_code_sent_at(c, phone)) {
      // With a code sent at 1000 and now at 1045, wait is 1000 + 60 - 1045 = 15 seconds; from 1060
      // on it is 0 or less and a new code may go out.
      std::int64_t wait = *last + kResendInterval - now;
      if (wait > 0) throw http::too_many("发送过于频繁，请 " + std::to_string(wait) + " 秒后再试");
    }
    accounts::insert_code(c, phone, type, code, now);
    // Delivered inside the transaction: a code that cannot be delivered is
    // not stored and does not block the next request.
    s.outbox->deliver(phone, code, type);
  });
  return Response::json({{"message", "验证码已发送"},
                         {"expires_in", accounts::kCodeLifetime},
                         {"resend_in", kResendInterval}});
}

Response login_by_phone(const SignInRoutes& s, Request& req) {
  auto [token, user] = s.sign_in->sign_in(req.fields(), auth::SessionKind::bearer);
  return Response::json(auth_result(token, user));
}

// Works in three steps: a check that changes nothing, the use of the code, then one transaction
// that takes the invitation, makes the account and opens the session.
Response register_by_phone(const SignInRoutes& s, Request& req) {
  auto f = req.fields();
  auto [phone, code] = accounts::phone_and_code(f);
  auto nickname = f.opt_string("nickname");
  // The limit counts bytes, not characters: at three bytes each in UTF-8, 21 common Chinese
  // characters fit and 22 do not.
  if (nickname && nickname->size() > 64) throw http::bad_request("昵称过长");
  std::string invitation = f.opt_string("invited_by").value_or("");
  if (invitation.empty()) throw http::bad_request("缺少邀请码");
  auto& app = s.app;
  // Refuse early, before the code is used up, when the registration cannot
  // succeed anyway.
  app.db.run([&](db::Connection& c) {
    if (auth::find_user_by_phone(c, phone)) throw http::bad_request("该手机号已注册，请直接登录");
    if (auto why = invitation_problem(c, app.clock, invitation)) throw http::bad_request(*why);
  });
  // Runs before the transaction below and apart from it, so a failure there does not give the code
  // back.
  accounts::consume_code(app, s.sign_in->guard(), phone, "register", code);

  auto [token, user] = app.db.transaction([&](db::Connection& c) {
    // Asked again although it was checked above: another request may have used the invitation
    // since, or it may have expired. Throwing here also undoes everything else in the transaction.
    auto inv = take_invitation(c, app.clock, invitation);
    if (!inv) throw http::bad_request("邀请码无效或已过期");
    auto user = accounts::create_phone_user(c, app.clock, {phone, nickname, inv, std::nullopt});
    return std::pair{app.sessions.issue(c, user.id), user};
  });
  return Response::json(auth_result(token, user));
}

// Checks in a fixed order: the delay for this name, the password, then whether the account is
// active. Only a request that passes all three gets a session.
Response password_login(const SignInRoutes& s, Request& req) {
  auto f = req.fields();
  std::string username = f.string("username");
  std::string password = f.string("password");
  auto& app = s.app;
  // The delay belongs to the name as sent, known or not, so that it tells
  // nothing about which accounts exist.
  auto& delay = s.sign_in->password_delay();
  // One key for every ASCII spelling, so "Alice" and "ALICE" share one count of failures.
  const std::string key = lower_ascii(username);
  if (auto wait_ms = delay.wait(key, app.clock.now_ms())) {
    // Rounded up, so the client is never told to come back too early: 1 ms gives 1 second, 1500 ms
    // gives 2.
    const auto seconds = std::to_string((*wait_ms + 999) / 1000);
    auto r = Response::error(429, "密码错误次数过多，请 " + seconds + " 秒后再试");
    r.headers.emplace_back("Retry-After", seconds);
    return r;
  }
  auto found = app.db.run([&](db::Connection& c) {
    std::optional<std::pair<auth::UserRow, std::string>> r;
    if (auto u = auth::find_user_by_username(c, username))
      r.emplace(*u, auth::password_hash_of(c, u->id).value_or(""));
    return r;
  });
  const bool has_password = found && !found->second.empty();
  const bool ok =
      auth::verify_password(password, has_password ? found->second : s.unmatchable) && has_password;
  if (!ok) {
    delay.failed(key, app.clock.now_ms());
    throw http::unauthorized("用户名或密码错误");
  }
  delay.succeeded(key);
  // Told only after the right password, so a wrong guess gets the same answer for a disabled
  // account as for an unknown name.
  if (!found->first.is_active) throw http::forbidden("账号已被禁用");
  std::string token =
      app.db.transaction([&](db::Connection& c) { return app.sessions.issue(c, found->first.id); });
  return Response::json(auth_result(token, found->first));
}

// Ends the calling session; the token stops working at once.
Response logout(App& app, Request& req) {
  app.db.run([&](db::Connection& c) { auth::Sessions::revoke(c, req.bearer_token()); });
  // Must follow the revocation, so that the recheck already finds the session ended.
  app.live.recheck(req.auth().id);
  return Response::message("已退出登录");
}

Response me(App& app, Request& req) {
  // Read from the database rather than taken from the request, so the answer shows the current
  // row; an account that is gone gets a 401.
  auto user = app.db.run([&](db::Connection& c) { return auth::find_user(c, req.auth().id); });
  if (!user) throw http::unauthorized("登录已过期，请重新登录");
  return Response::json(auth::user_json(*user));
}

}  // namespace

// Creates the tables before the routes that use them and returns the sign-in object for other
// callers to share.
std::shared_ptr<PhoneSignIn> install_accounts(App& app) {
  accounts::install_code_schema(app.db);
  auth::PhoneGuard::install_schema(app.db);
  auto s = std::make_shared<const SignInRoutes>(SignInRoutes{
      app, std::make_shared<accounts::Outbox>(app.options.data_dir + "/sms-outbox.jsonl"),
      std::make_shared<PhoneSignIn>(app), auth::unmatchable_password_hash()});
  // The sign-in routes answer each address group at most options.auth_rate
  // times a minute.
  auto public_route = [&app, s](std::string_view path, RouteHandler handler) {
    // The handler outlives this function, so it holds its own copy of the shared pointer; that
    // keeps the shared state alive as long as the router keeps the route. admit throws when the
    // limit is reached, and the route's own code then does not run.
    app.router.post(path, Access::Public, [s, handler](Request& req) {
      s->sign_in->admit(req);
      return handler(*s, req);
    });
  };
  public_route("/api/auth/send-code", send_code);
  public_route("/api/auth/login-by-phone", login_by_phone);
  public_route("/api/auth/register-by-phone", register_by_phone);
  public_route("/api/auth/login", password_login);
  app.router.post("/api/auth/logout", Access::User,
                  [&app](Request& req) { return logout(app, req); });
  app.router.get("/api/auth/me", Access::User, [&app](Request& req) { return me(app, req); });
  return s->sign_in;
}

}  // namespace orvanta

// /api/auth/*: text-message codes, phone sign-in, registration by invitation,
// password sign-in and the signed-in user.
//
// Codes: six random digits per (phone, purpose), valid kCodeLifetime, used
// once, dead after kMaxWrongTries wrong guesses; one code per phone per
// kResendInterval. Delivery on this machine is the outbox file
// <data>/sms-outbox.jsonl (one {"phone","code","type"} object per line) plus a
// line on standard output; past kOutboxRotateBytes the file becomes
// sms-outbox.jsonl.1 (replacing the one before) and a new one is begun. Only a
// hash of the code is kept in the database.
//
// Every failed code check answers 400 "验证码错误或已过期" (never 401, which the
// client treats as an ended session).
//
// Against guessing, without locking an owner out for long:
// - a guess while the phone has no live code counts nothing and is answered as
//   a wrong code is; a code dies after kMaxWrongTries wrong guesses;
// - options.sign_in_failures wrong guesses at live codes of one phone within
//   PhoneGuard::kFailureWindow lock it for PhoneGuard::kLockSeconds, no longer
//   than a code lives (429 with the time left, stored so that a restart keeps
//   it);
// - password sign-in waits after each failure of an account name, 1 s doubling
//   up to kPasswordDelayCap (429 with Retry-After), cleared by a success;
// - the public routes answer one address group (http::address_group) at most
//   options.auth_rate times a minute (429).
// POST /api/auth/logout ends the calling session.
#include <filesystem>
#include <iostream>
#include <mutex>

#include "accounts/accounts.h"
#include "auth/crypto.h"
#include "auth/throttle.h"
#include "http/address_group.h"
#include "http/request_guard.h"
#include "modules.h"
#include "storage/private_files.h"
#include "users/invitations.h"

namespace orvanta {

namespace {

constexpr std::int64_t kCodeLifetime = 5 * 60;
constexpr std::int64_t kResendInterval = 60;
constexpr std::int64_t kMaxWrongTries = 5;
constexpr const char* kBadCode = "验证码错误或已过期";
constexpr std::uintmax_t kOutboxRotateBytes = 10 * 1024 * 1024;
constexpr std::int64_t kPasswordDelayFirst = 1000;
constexpr std::int64_t kPasswordDelayCap = 60'000;
constexpr std::int64_t kPasswordForget = 15 * 60'000;
static_assert(auth::PhoneGuard::kLockSeconds <= kCodeLifetime,
              "a phone is never locked for longer than a code lives");

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool valid_code_type(std::string_view t) { return t == "login" || t == "register"; }

std::string code_hash(std::string_view phone, std::string_view type, std::string_view code) {
  return auth::sha256_hex(std::string(phone) + '\n' + std::string(type) + '\n' + std::string(code));
}

class Outbox {
 public:
  explicit Outbox(std::string path) : path_(std::move(path)) {}
  void deliver(const std::string& phone, const std::string& code, const std::string& type) {
    std::lock_guard lock(mutex_);
    rotate();
    // The outbox holds live sign-in codes: owner-only, like the database.
    storage::append_private_file(
        path_,
        json::serialize(json::object{{"phone", phone}, {"code", code}, {"type", type}}) + '\n');
    std::cout << "[sms] " << phone << " 验证码 " << code << " (" << type << ")" << std::endl;
  }

 private:
  // The old file keeps its 0600 mode under its new name.
  void rotate() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    if (ec || size < kOutboxRotateBytes) return;
    std::filesystem::rename(path_, path_ + ".1", ec);
    if (ec) std::cerr << "sms outbox: cannot rotate: " << ec.message() << std::endl;
  }

  std::string path_;
  std::mutex mutex_;
};

void install_code_schema(db::Database& db) {
  db.migrate("accounts.1", {"CREATE TABLE sms_codes ("
                            "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            "  phone TEXT NOT NULL,"
                            "  type TEXT NOT NULL,"
                            "  code_hash TEXT NOT NULL,"
                            "  created_at INTEGER NOT NULL,"
                            "  expires_at INTEGER NOT NULL,"
                            "  wrong_tries INTEGER NOT NULL DEFAULT 0,"
                            "  used INTEGER NOT NULL DEFAULT 0)",
                            "CREATE INDEX sms_codes_phone ON sms_codes(phone, created_at)"});
}

// Checks a code and uses it up when right. A wrong guess counts against the
// newest live code of that phone and purpose and against the phone itself
// (across all its codes, see auth/throttle.h); a guess while there is no live
// code counts nothing. Each check commits on its own so that failures are
// counted even though the request fails. While the phone is locked every check
// fails with the lock's detail, the right code included.
void consume_code(App& app, const auth::PhoneGuard& guard, const std::string& phone,
                  const std::string& type, const std::string& code) {
  std::int64_t now = app.clock.now_s();
  std::optional<std::int64_t> locked;
  bool ok = app.db.transaction([&](db::Connection& c) {
    locked = guard.locked_until(c, phone, now);
    if (locked) return false;
    auto fail = [&] {
      locked = guard.record_failure(c, phone, now);
      return false;
    };
    auto st = c.prepare(
        "SELECT id, code_hash, wrong_tries FROM sms_codes WHERE phone = ? AND type = ? AND "
        "used = 0 AND expires_at > ? ORDER BY id DESC LIMIT 1");
    st.bind_all(phone, type, now);
    // No code, or the newest one died of wrong guesses: nothing to guess at.
    if (!st.step() || st.int64(2) >= kMaxWrongTries) return false;
    std::int64_t id = st.int64(0);
    std::string stored = st.text(1);
    if (!auth::equal_ct(stored, code_hash(phone, type, code))) {
      c.execute("UPDATE sms_codes SET wrong_tries = wrong_tries + 1 WHERE id = ?", id);
      return fail();
    }
    c.execute("UPDATE sms_codes SET used = 1 WHERE id = ?", id);
    guard.record_success(c, phone);
    return true;
  });
  if (locked) throw http::too_many(auth::PhoneGuard::locked_detail(*locked, now));
  if (!ok) throw http::bad_request(kBadCode);
}

// Reads phone and code of a sign-in or registration body, checking their form.
std::pair<std::string, std::string> phone_and_code(const http::Fields& f) {
  std::string phone = f.string("phone");
  if (!is_mobile_phone(phone)) throw http::bad_request("请输入正确的手机号");
  std::string code = f.string("code");
  if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos)
    throw http::bad_request(kBadCode);
  return {phone, code};
}

json::object auth_result(const std::string& token, const auth::UserRow& user) {
  return {{"access_token", token}, {"token_type", "bearer"}, {"user", auth::user_json(user)}};
}

std::string username_for_phone(db::Connection& c, const std::string& phone) {
  if (!auth::name_taken(c, phone)) return phone;
  return phone + "_" + auth::random_hex(3);
}

// invited_by on sign-in may be an invitation code or the id of the inviting
// user (a number or its text).
std::optional<std::int64_t> inviter_id(db::Connection& c, const json::value* v) {
  if (!v || v->is_null()) return std::nullopt;
  std::int64_t id = 0;
  if (v->is_int64()) {
    id = v->get_int64();
  } else if (v->is_string() && !v->get_string().empty() &&
             v->get_string().find_first_not_of("0123456789") == json::string::npos &&
             v->get_string().size() < 18) {
    id = std::stoll(std::string(v->get_string()));
  } else if (!v->is_string()) {
    throw http::bad_request("字段 invited_by 必须是文本或整数");
  }
  if (id > 0 && auth::find_user(c, id)) return id;
  return std::nullopt;
}

}  // namespace

bool is_mobile_phone(std::string_view p) {
  return p.size() == 11 && p[0] == '1' && p.find_first_not_of("0123456789") == std::string::npos;
}

PhoneSignIn::PhoneSignIn(App& app)
    : app_(app),
      limiter_(std::size_t(app.options.auth_rate), 60'000),
      guard_(app.options.sign_in_failures),
      password_delay_(kPasswordDelayFirst, kPasswordDelayCap, kPasswordForget) {}

void PhoneSignIn::admit(const http::Request& req) {
  const auto who = http::address_group(http::client_address(
      req.remote_address, req.header("x-forwarded-for"), app_.options.trusted_proxies));
  if (auto wait_ms = limiter_.admit(who.empty() ? "?" : who, app_.clock.now_ms())) {
    throw http::too_many("请求过于频繁，请 " + std::to_string((*wait_ms + 999) / 1000) +
                         " 秒后再试");
  }
}

std::pair<std::string, auth::UserRow> PhoneSignIn::sign_in(const http::Fields& f,
                                                           auth::SessionKind kind) {
  auto [phone, code] = phone_and_code(f);
  auto invited = f.object().find("invited_by");
  const json::value* invited_by = invited == f.object().end() ? nullptr : &invited->value();
  if (invited_by && !invited_by->is_null() && !invited_by->is_string() && !invited_by->is_int64())
    throw http::bad_request("字段 invited_by 必须是文本或整数");
  consume_code(app_, guard_, phone, "login", code);

  return app_.db.transaction([&](db::Connection& c) {
    auto user = auth::find_user_by_phone(c, phone);
    if (!user) {
      auth::NewUser n;
      n.username = username_for_phone(c, phone);
      n.phone = phone;
      n.nickname = "用户" + phone.substr(7);
      // An invitation code in invited_by gives its role and is used up;
      // a user id is recorded as the inviter.
      std::optional<Invitation> inv;
      if (invited_by && invited_by->is_string())
        inv = take_invitation(c, app_.clock, std::string(invited_by->get_string()));
      if (inv) {
        n.role = inv->role;
        n.invited_by = inv->created_by;
      } else {
        n.invited_by = inviter_id(c, invited_by);
      }
      user = auth::insert_user(c, n, app_.clock);
      if (inv) set_invitation_user(c, inv->code, user->id);
    }
    if (!user->is_active) throw http::forbidden("账号已被禁用");
    return std::pair{app_.sessions.issue(c, user->id, kind), *user};
  });
}

std::shared_ptr<PhoneSignIn> install_accounts(App& app) {
  install_code_schema(app.db);
  auth::PhoneGuard::install_schema(app.db);
  auto outbox = std::make_shared<Outbox>(app.options.data_dir + "/sms-outbox.jsonl");
  auto sign_in = std::make_shared<PhoneSignIn>(app);
  // The sign-in routes answer each address group at most options.auth_rate
  // times a minute.
  auto public_route = [&app, sign_in](std::string_view path, http::Handler handler) {
    app.router.post(path, Access::Public, [sign_in, handler](Request& req) {
      sign_in->admit(req);
      return handler(req);
    });
  };

  public_route("/api/auth/send-code", [&app, outbox, sign_in](Request& req) {
    auto f = req.fields();
    std::string phone = f.string("phone");
    if (!is_mobile_phone(phone)) throw http::bad_request("请输入正确的手机号");
    std::string type = f.opt_string("type").value_or("login");
    if (!valid_code_type(type)) throw http::bad_request("验证码类型无效");

    std::int64_t now = app.clock.now_s();
    std::string code = auth::random_digits(6);
    app.db.transaction([&](db::Connection& c) {
      if (auto until = sign_in->guard().locked_until(c, phone, now))
        throw http::too_many(auth::PhoneGuard::locked_detail(*until, now));
      if (type == "register" && auth::find_user_by_phone(c, phone))
        throw http::bad_request("该手机号已注册，请直接登录");
      auto last = c.prepare("SELECT MAX(created_at) FROM sms_codes WHERE phone = ?");
      last.bind_all(phone);
      if (last.step() && !last.is_null(0)) {
        std::int64_t wait = last.int64(0) + kResendInterval - now;
        if (wait > 0)
          throw http::too_many("发送过于频繁，请 " + std::to_string(wait) + " 秒后再试");
      }
      c.execute(
          "INSERT INTO sms_codes(phone, type, code_hash, created_at, expires_at) VALUES (?, ?, "
          "?, ?, ?)",
          phone, type, code_hash(phone, type, code), now, now + kCodeLifetime);
      // Delivered inside the transaction: a code that cannot be delivered is
      // not stored and does not block the next request.
      outbox->deliver(phone, code, type);
    });
    return Response::json({{"message", "验证码已发送"},
                           {"expires_in", kCodeLifetime},
                           {"resend_in", kResendInterval}});
  });

  public_route("/api/auth/login-by-phone", [sign_in](Request& req) {
    auto [token, user] = sign_in->sign_in(req.fields(), auth::SessionKind::bearer);
    return Response::json(auth_result(token, user));
  });

  public_route("/api/auth/register-by-phone", [&app, sign_in](Request& req) {
    auto f = req.fields();
    auto [phone, code] = phone_and_code(f);
    auto nickname = f.opt_string("nickname");
    if (nickname && nickname->size() > 64) throw http::bad_request("昵称过长");
    std::string invitation = f.opt_string("invited_by").value_or("");
    if (invitation.empty()) throw http::bad_request("缺少邀请码");
    // Refuse early, before the code is used up, when the registration cannot
    // succeed anyway.
    app.db.run([&](db::Connection& c) {
      if (auth::find_user_by_phone(c, phone)) throw http::bad_request("该手机号已注册，请直接登录");
      if (auto why = invitation_problem(c, app.clock, invitation)) throw http::bad_request(*why);
    });
    consume_code(app, sign_in->guard(), phone, "register", code);

    auto [token, user] = app.db.transaction([&](db::Connection& c) {
      auto inv = take_invitation(c, app.clock, invitation);
      if (!inv) throw http::bad_request("邀请码无效或已过期");
      auth::NewUser n;
      n.username = username_for_phone(c, phone);
      n.phone = phone;
      n.nickname = nickname && !nickname->empty() ? *nickname : "用户" + phone.substr(7);
      n.role = inv->role;
      n.invited_by = inv->created_by;
      auto user = auth::insert_user(c, n, app.clock);
      set_invitation_user(c, inv->code, user.id);
      return std::pair{app.sessions.issue(c, user.id), user};
    });
    return Response::json(auth_result(token, user));
  });

  // Every attempt costs one full password check, also for unknown names and
  // for accounts without a password, so that the time of the answer does not
  // tell which accounts exist.
  auto unmatchable = std::make_shared<const std::string>(auth::unmatchable_password_hash());
  public_route("/api/auth/login", [&app, unmatchable, sign_in](Request& req) {
    auto f = req.fields();
    std::string username = f.string("username");
    std::string password = f.string("password");
    // The delay belongs to the name as sent, known or not, so that it tells
    // nothing about which accounts exist.
    auto& delay = sign_in->password_delay();
    const std::string key = lower_ascii(username);
    if (auto wait_ms = delay.wait(key, app.clock.now_ms())) {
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
    const bool ok = auth::verify_password(password, has_password ? found->second : *unmatchable) &&
                    has_password;
    if (!ok) {
      delay.failed(key, app.clock.now_ms());
      throw http::unauthorized("用户名或密码错误");
    }
    delay.succeeded(key);
    if (!found->first.is_active) throw http::forbidden("账号已被禁用");
    std::string token = app.db.transaction(
        [&](db::Connection& c) { return app.sessions.issue(c, found->first.id); });
    return Response::json(auth_result(token, found->first));
  });

  // Ends the calling session; the token stops working at once.
  app.router.post("/api/auth/logout", Access::User, [&app](Request& req) {
    app.db.run([&](db::Connection& c) { auth::Sessions::revoke(c, req.bearer_token()); });
    app.live.recheck(req.auth().id);
    return Response::message("已退出登录");
  });

  app.router.get("/api/auth/me", Access::User, [&app](Request& req) {
    auto user = app.db.run([&](db::Connection& c) { return auth::find_user(c, req.auth().id); });
    if (!user) throw http::unauthorized("登录已过期，请重新登录");
    return Response::json(auth::user_json(*user));
  });
  return sign_in;
}

}  // namespace orvanta

/*
 * Signs a user in by phone and text-message code, making the account when the phone is new, and
 * limits how often one address group may ask. sign_in validates the request, uses up the code, and
 * then finds or creates the user and issues the token in one transaction. The limiter, the phone
 * guard and the password delay live in one PhoneSignIn, so all routes that hold the same object
 * share their counts.
 */
#include "accounts/accounts.h"
#include "accounts/code_check.h"
#include "accounts/phone_user.h"
#include "app.h"
#include "http/address_group.h"
#include "http/request_guard.h"
#include "users/invitations.h"

namespace orvanta {

namespace {

namespace json = boost::json;

// These three are in milliseconds, to match the now_ms() times the delay is given.
constexpr std::int64_t kPasswordDelayFirst = 1000;
constexpr std::int64_t kPasswordDelayCap = 60'000;
constexpr std::int64_t kPasswordForget = 15 * 60'000;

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
    // The size check above allows at most 17 digits, which fit in 64 bits, so stoll cannot
    // overflow.
    id = std::stoll(std::string(v->get_string()));
  } else if (!v->is_string()) {
    throw http::bad_request("字段 invited_by 必须是文本或整数");
  }
  // An unknown id, or text that is no id such as "abc", means no inviter; it does not stop the
  // sign-in.
  if (id > 0 && auth::find_user(c, id)) return id;
  return std::nullopt;
}

// The account a first sign-in makes: an invitation code in invited_by gives
// its role and is used up; a user id is recorded as the inviter.
accounts::PhoneUser first_sign_in(db::Connection& c, const Clock& clock, const std::string& phone,
                                  const json::value* invited_by) {
  accounts::PhoneUser u;
  u.phone = phone;
  if (invited_by && invited_by->is_string())
    u.invitation = take_invitation(c, clock, std::string(invited_by->get_string()));
  // Text is tried as an invitation code first: "42" counts as user 42 only when no invitation "42"
  // could be taken.
  if (!u.invitation) u.invited_by = inviter_id(c, invited_by);
  return u;
}

}  // namespace

bool is_mobile_phone(std::string_view p) {
  // The size test comes first, so p[0] is never read from an empty string.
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
  // Clients whose address gives no group share the one key "?" and so one limit.
  if (auto wait_ms = limiter_.admit(who.empty() ? "?" : who, app_.clock.now_ms())) {
    throw http::too_many("请求过于频繁，请 " + std::to_string((*wait_ms + 999) / 1000) +
                         " 秒后再试");
  }
}

std::pair<std::string, auth::UserRow> PhoneSignIn::sign_in(const http::Fields& f,
                                                           auth::SessionKind kind) {
  auto [phone, code] = accounts::phone_and_code(f);
  auto invited = f.object().find("invited_by");
  const json::value* invited_by = invited == f.object().end() ? nullptr : &invited->value();
  // Checked before the code is used up, so a malformed field does not cost the user the code.
  if (invited_by && !invited_by->is_null() && !invited_by->is_string() && !invited_by->is_int64())
    throw http::bad_request("字段 invited_by 必须是文本或整数");
  accounts::consume_code(app_, guard_, phone, "login", code);

  return app_.db.transaction([&](db::Connection& c) {
    auto user = auth::find_user_by_phone(c, phone);
    if (!user)
      user = accounts::create_phone_user(c, app_.clock,
                                         first_sign_in(c, app_.clock, phone, invited_by));
    if (!user->is_active) throw http::forbidden("账号已被禁用");
    return std::pair{app_.sessions.issue(c, user->id, kind), *user};
  });
}

}  // namespace orvanta

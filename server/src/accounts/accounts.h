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
//
// The pieces: the code table (store.h), its check (code_check.h), the outbox
// (outbox.h), the one function that makes an account for a phone
// (phone_user.h), phone sign-in below (phone_sign_in.cpp) and the routes
// (endpoints.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/throttle.h"
#include "auth/users.h"
#include "http/request.h"

namespace orvanta {

// A mainland mobile number: "1" followed by ten digits.
bool is_mobile_phone(std::string_view phone);

class App;
// Deletes expired sessions and sign-in codes once a day (after install_accounts;
// daily_cleanup.cpp).
void install_daily_cleanup(App& app);

// Sign-in by phone and text-message code, with its limits: the
// API's sign-in routes and the instance hub page both go through it, so that
// they share one rate limit per address group and one failure count per phone.
class PhoneSignIn {
 public:
  explicit PhoneSignIn(App& app);

  // Counts a request of the caller's address group against the rate limit;
  // 429 when the group asked too often.
  void admit(const http::Request& req);
  // Checks and uses up the code of the body's phone and code (phone and failure
  // limits as on the sign-in routes), finds the account or makes it on first
  // sign-in (an invitation in `invited_by` gives its role), refuses a disabled
  // one (403) and, in the same transaction, issues a session of `kind`.
  // Returns the token and the user.
  std::pair<std::string, auth::UserRow> sign_in(const http::Fields& body, auth::SessionKind kind);

  const auth::PhoneGuard& guard() const { return guard_; }
  // The growing delay of password sign-in per account name.
  auth::Backoff& password_delay() { return password_delay_; }

 private:
  App& app_;
  auth::RateLimiter limiter_;
  auth::PhoneGuard guard_;
  auth::Backoff password_delay_;
};

}  // namespace orvanta

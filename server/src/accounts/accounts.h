// Helpers the account modules share.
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
// Deletes expired sessions and sign-in codes once a day (after install_accounts).
void install_daily_cleanup(App& app);

// Sign-in by phone and text-message code, with its limits (accounts.cpp): the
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

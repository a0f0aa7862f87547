/*
 * Turns the phone and code of a request body into an accepted code or a refusal. phone_and_code
 * checks the form alone, so a malformed code is refused without touching the database or a count.
 * consume_code then settles one guess within a single transaction and throws afterwards if it
 * failed.
 */
#include "accounts/code_check.h"

#include "accounts/accounts.h"
#include "accounts/store.h"
#include "app.h"
#include "auth/crypto.h"

namespace orvanta::accounts {

static_assert(auth::PhoneGuard::kLockSeconds <= kCodeLifetime,
              "a phone is never locked for longer than a code lives");

void consume_code(App& app, const auth::PhoneGuard& guard, const std::string& phone,
                  const std::string& type, const std::string& code) {
  std::int64_t now = app.clock.now_s();
  std::optional<std::int64_t> locked;
  // A failed guess returns false instead of throwing here, so that the transaction commits the
  // counts made for it.
  bool ok = app.db.transaction([&](db::Connection& c) {
    locked = guard.locked_until(c, phone, now);
    if (locked) return false;
    auto live = newest_live_code(c, phone, type, now);
    // No code, or the newest one died of wrong guesses: nothing to guess at.
    if (!live || live->wrong_tries >= kMaxWrongTries) return false;
    if (!auth::equal_ct(live->hash, code_hash(phone, type, code))) {
      count_wrong_try(c, live->id);
      // Sets locked when this guess trips the lock, so the same request already answers 429.
      locked = guard.record_failure(c, phone, now);
      return false;
    }
    mark_code_used(c, live->id);
    guard.record_success(c, phone);
    return true;
  });
  if (locked) throw http::too_many(auth::PhoneGuard::locked_detail(*locked, now));
  if (!ok) throw http::bad_request(kBadCode);
}

std::pair<std::string, std::string> phone_and_code(const http::Fields& f) {
  std::string phone = f.string("phone");
  if (!is_mobile_phone(phone)) throw http::bad_request("请输入正确的手机号");
  std::string code = f.string("code");
  if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos)
    throw http::bad_request(kBadCode);
  return {phone, code};
}

}  // namespace orvanta::accounts

// Checking a text-message code against the code table, with the phone's
// failure count and lock (auth/throttle.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "auth/throttle.h"
#include "http/request.h"

namespace orvanta {
class App;
}

namespace orvanta::accounts {

// Wrong guesses after which a code is dead.
inline constexpr std::int64_t kMaxWrongTries = 5;
// The answer (400) to every failed code check.
inline constexpr const char* kBadCode = "验证码错误或已过期";

// Checks a code and uses it up when right. A wrong guess counts against the
// newest live code of that phone and purpose and against the phone itself
// (across all its codes, see auth/throttle.h); a guess while there is no live
// code counts nothing. Each check commits on its own so that failures are
// counted even though the request fails. While the phone is locked every check
// fails with the lock's detail, the right code included.
void consume_code(App& app, const auth::PhoneGuard& guard, const std::string& phone,
                  const std::string& type, const std::string& code);

// Reads phone and code of a sign-in or registration body, checking their form.
std::pair<std::string, std::string> phone_and_code(const http::Fields& f);

}  // namespace orvanta::accounts

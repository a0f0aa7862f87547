// Limits against guessing on the sign-in routes.
//
// RateLimiter: at most `limit` requests per window for one key (the caller's
// address), kept in memory. A refused request does not count, so a client that
// keeps hammering is let in again once its old requests leave the window.
//
// PhoneGuard: failed code checks per phone across all its codes, kept in the
// `sign_in_failures` table so that a restart forgets nothing. `max_failures`
// failures within kFailureWindow lock the phone for kLockSeconds; while it is
// locked every code check fails, the right code included. A successful
// sign-in clears the count.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"

namespace orvanta::auth {

class RateLimiter {
 public:
  RateLimiter(std::size_t limit, std::int64_t window_ms) : limit_(limit), window_ms_(window_ms) {}

  // Counts the request and returns nothing when it may go ahead; otherwise the
  // milliseconds until the key's oldest counted request leaves the window.
  std::optional<std::int64_t> admit(const std::string& key, std::int64_t now_ms);

 private:
  void forget_idle(std::int64_t now_ms);

  std::size_t limit_;
  std::int64_t window_ms_;
  std::mutex mutex_;
  std::map<std::string, std::deque<std::int64_t>> seen_;
};

class PhoneGuard {
 public:
  static constexpr std::int64_t kFailureWindow = 24 * 3600;
  static constexpr std::int64_t kLockSeconds = 24 * 3600;

  explicit PhoneGuard(int max_failures) : max_failures_(max_failures) {}

  static void install_schema(db::Database& db);

  // Until when (seconds since the epoch) the phone is locked, if it is.
  std::optional<std::int64_t> locked_until(db::Connection& c, const std::string& phone,
                                           std::int64_t now) const;
  // Counts a failed check; returns the lock's end when this failure locks it.
  std::optional<std::int64_t> record_failure(db::Connection& c, const std::string& phone,
                                             std::int64_t now) const;
  void record_success(db::Connection& c, const std::string& phone) const;

  // The refusal shown while locked, naming the remaining time.
  static std::string locked_detail(std::int64_t until, std::int64_t now);

 private:
  int max_failures_;
};

}  // namespace orvanta::auth

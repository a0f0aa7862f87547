// Limits against guessing on the sign-in routes.
//
// RateLimiter: at most `limit` requests per window for one key (the caller's
// address group, see http::address_group), kept in memory. A refused request
// does not count, so a client that keeps hammering is let in again once its old
// requests leave the window.
//
// Backoff: a growing delay per key (an account name) after failed attempts:
// after the n-th failure in a row the next attempt waits first·2^(n-1) ms, at
// most `cap` ms; a success clears it, and a key without a failure for `forget`
// ms is forgotten. Kept in memory: the delay is short, a restart may forget it.
//
// PhoneGuard: failed checks of live codes per phone across its codes, kept in
// the `sign_in_failures` table so that a restart forgets nothing.
// `max_failures` failures within kFailureWindow lock the phone for
// kLockSeconds, no longer than a code lives; while it is locked every code
// check fails, the right code included. A guess while the phone has no live
// code counts nothing. A successful sign-in clears the count; rows whose window
// and lock are over are deleted by the daily clean-up (forget_old).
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

class Backoff {
 public:
  Backoff(std::int64_t first_ms, std::int64_t cap_ms, std::int64_t forget_ms)
      : first_ms_(first_ms), cap_ms_(cap_ms), forget_ms_(forget_ms) {}

  // The milliseconds the key must still wait, or nothing when it may try now.
  std::optional<std::int64_t> wait(const std::string& key, std::int64_t now_ms);
  void failed(const std::string& key, std::int64_t now_ms);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    std::int64_t until_ms = 0;
    std::int64_t last_ms = 0;
  };
  void forget_idle(std::int64_t now_ms);

  std::int64_t first_ms_, cap_ms_, forget_ms_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

class PhoneGuard {
 public:
  static constexpr std::int64_t kFailureWindow = 5 * 60;
  static constexpr std::int64_t kLockSeconds = 5 * 60;

  explicit PhoneGuard(int max_failures) : max_failures_(max_failures) {}

  static void install_schema(db::Database& db);

  // Until when (seconds since the epoch) the phone is locked, if it is.
  std::optional<std::int64_t> locked_until(db::Connection& c, const std::string& phone,
                                           std::int64_t now) const;
  // Counts a failed check; returns the lock's end when this failure locks it.
  std::optional<std::int64_t> record_failure(db::Connection& c, const std::string& phone,
                                             std::int64_t now) const;
  void record_success(db::Connection& c, const std::string& phone) const;
  // Deletes the rows whose window and lock are over.
  static void forget_old(db::Connection& c, std::int64_t now);

  // The refusal shown while locked, naming the remaining time.
  static std::string locked_detail(std::int64_t until, std::int64_t now);

 private:
  int max_failures_;
};

}  // namespace orvanta::auth

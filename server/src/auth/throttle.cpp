/*
 * Counts attempts per key and says how long a caller must hold off. RateLimiter and Backoff keep
 * mutex-guarded maps and work in milliseconds; PhoneGuard keeps rows through the caller's
 * connection and works in seconds. The current time is always an argument. Asking (wait,
 * locked_until) and recording (failed, record_failure) are separate calls, so a delay or lock
 * holds only if the caller asks before each attempt, whereas admit does both at once.
 */
#include "auth/throttle.h"

#include <algorithm>

namespace orvanta::auth {

namespace {

// Idle keys are dropped once the table holds this many, so that a flood of
// addresses cannot grow it without bound.
constexpr std::size_t kPruneAt = 4096;

}  // namespace

// Each deque holds admitted times in ascending order. With a limit of 2 and a window of 1000,
// after requests at 0 and 400 one at 700 is told 300; at 1000 the first has left the window and
// the request is admitted.
std::optional<std::int64_t> RateLimiter::admit(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Pruning comes before the reference below is taken, since it may erase entries. Keys still
  // inside their window stay, even above the threshold.
  if (seen_.size() >= kPruneAt) forget_idle(now_ms);
  auto& times = seen_[key];
  while (!times.empty() && times.front() <= now_ms - window_ms_) times.pop_front();
  // Times ahead of now come from a clock that was set back; they are dropped
  // rather than held against the key for as long as the clock jumped.
  while (!times.empty() && times.back() > now_ms) times.pop_back();
  if (times.size() >= limit_) return times.front() + window_ms_ - now_ms;
  times.push_back(now_ms);
  return std::nullopt;
}

void RateLimiter::forget_idle(std::int64_t now_ms) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    if (it->second.empty() || it->second.back() <= now_ms - window_ms_) {
      it = seen_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::int64_t> Backoff::wait(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Looking up with find adds no entry, so asking about unknown names does not grow the table.
  if (it == entries_.end() || it->second.until_ms <= now_ms) return std::nullopt;
  // A clock set back does not hold the key for longer than the longest delay.
  return std::min(it->second.until_ms - now_ms, cap_ms_);
}

void Backoff::failed(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kPruneAt) forget_idle(now_ms);
  auto& e = entries_[key];
  // A run of failures that has been quiet for forget_ms_ starts again from the first delay.
  if (e.failures > 0 && e.last_ms <= now_ms - forget_ms_) e.failures = 0;
  // The ceiling keeps the shift below at 29 or less. With first_ms_ 1000 and cap_ms_ 60000 the
  // delays run 1000, 2000, 4000 up to 32000, then stay at 60000.
  if (e.failures < 30) ++e.failures;
  e.until_ms = now_ms + std::min(first_ms_ << (e.failures - 1), cap_ms_);
  e.last_ms = now_ms;
}

void Backoff::succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void Backoff::forget_idle(std::int64_t now_ms) {
  std::erase_if(entries_, [&](const auto& kv) {
    // Both tests are needed: a delay may be longer than forget_ms_, and dropping its entry would
    // end it early.
    return kv.second.last_ms <= now_ms - forget_ms_ && kv.second.until_ms <= now_ms;
  });
}

void PhoneGuard::install_schema(db::Database& db) {
  db.migrate("auth.throttle.1", {"CREATE TABLE sign_in_failures ("
                                 "  phone TEXT PRIMARY KEY,"
                                 "  window_start INTEGER NOT NULL,"
                                 "  failures INTEGER NOT NULL,"
                                 "  locked_until INTEGER NOT NULL DEFAULT 0)"});
  // Counts and locks of the former day-long rule end with it.
  db.migrate("auth.throttle.2", {"DELETE FROM sign_in_failures"});
}

std::optional<std::int64_t> PhoneGuard::locked_until(db::Connection& c, const std::string& phone,
                                                     std::int64_t now) const {
  auto st = c.prepare("SELECT locked_until FROM sign_in_failures WHERE phone = ?");
  st.bind_all(phone);
  if (st.step() && st.int64(0) > now) return st.int64(0);
  return std::nullopt;
}

// The window is fixed from the first failure and does not slide. With a maximum of 3, failures at
// 1000, 1100 and 1200 lock until 1500; had there been only two, one at 1300 would start a new
// window with a count of 1. Ask locked_until first, because a failure recorded during a lock
// rewrites its end.
std::optional<std::int64_t> PhoneGuard::record_failure(db::Connection& c, const std::string& phone,
                                                       std::int64_t now) const {
  std::int64_t start = now;
  std::int64_t failures = 0;
  auto st = c.prepare("SELECT window_start, failures FROM sign_in_failures WHERE phone = ?");
  st.bind_all(phone);
  if (st.step() && st.int64(0) > now - kFailureWindow) {
    start = st.int64(0);
    failures = st.int64(1);
  }
  ++failures;
  // Zero stands for no lock, in the table and in the test below.
  std::int64_t until = failures >= max_failures_ ? now + kLockSeconds : 0;
  c.execute(
      "INSERT INTO sign_in_failures (phone, window_start, failures, locked_until) "
      "VALUES (?, ?, ?, ?) ON CONFLICT(phone) DO UPDATE SET window_start = excluded.window_start, "
      "failures = excluded.failures, locked_until = excluded.locked_until",
      phone, start, failures, until);
  if (until) return until;
  return std::nullopt;
}

void PhoneGuard::record_success(db::Connection& c, const std::string& phone) const {
  c.execute("DELETE FROM sign_in_failures WHERE phone = ?", phone);
}

void PhoneGuard::forget_old(db::Connection& c, std::int64_t now) {
  // A lock set late in a window outlasts it, so the window's age alone is not enough to delete a
  // row.
  c.execute("DELETE FROM sign_in_failures WHERE window_start <= ? AND locked_until <= ?",
            now - kFailureWindow, now);
}

std::string PhoneGuard::locked_detail(std::int64_t until, std::int64_t now) {
  // Rounds up so that the wait named is never too short: 61 seconds reads as 2 minutes, and 3601
  // seconds becomes 61 minutes and then 2 hours. A lock that has just ended still reads as 1
  // minute.
  std::int64_t minutes = (until - now + 59) / 60;
  std::string wait = minutes >= 60 ? std::to_string((minutes + 59) / 60) + " 小时"
                                   : std::to_string(minutes < 1 ? 1 : minutes) + " 分钟";
  return "验证码错误次数过多，该手机号已被临时锁定，请 " + wait + "后再试";
}

}  // namespace orvanta::auth

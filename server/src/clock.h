// Wall-clock time for everything that expires (codes, invitations, tokens).
//
// Normally the system clock. Tests start the server with a clock file
// (--test-clock-file): it holds a number of seconds added to the system time,
// re-read on every call, so a test can move the server's time forward while
// the server runs.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

class Clock {
 public:
  explicit Clock(std::string offset_file = {}) : offset_file_(std::move(offset_file)) {}
  // Milliseconds since the Unix epoch.
  std::int64_t now_ms() const;
  std::int64_t now_s() const { return now_ms() / 1000; }

 private:
  std::string offset_file_;
};

// "2026-12-15T03:58:17.123Z" for a time in milliseconds since the epoch.
std::string iso_utc(std::int64_t unix_ms);

// The time as the interface shows it: Beijing time (UTC+8, no daylight
// saving), "2026/12/15 11:58:17".
std::string beijing_time(std::int64_t unix_ms);

}  // namespace orvanta

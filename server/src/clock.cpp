/*
 * Reads the system time, shifted by a file when one is set, and formats millisecond timestamps as
 * UTC text or as Beijing time. Both formatters go through gmtime_r, so the machine's own time zone
 * has no effect.
 */
#include "clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace orvanta {

std::int64_t Clock::now_ms() const {
  using namespace std::chrono;
  std::int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  if (!offset_file_.empty()) {
    std::ifstream in(offset_file_);
    double offset_s = 0;
    // A missing or unparsable file leaves the system time as it is; 1.5 in the file adds 1500 ms.
    if (in >> offset_s) ms += std::int64_t(offset_s * 1000);
  }
  return ms;
}

std::string iso_utc(std::int64_t unix_ms) {
  std::time_t secs = std::time_t(unix_ms / 1000);
  int millis = int(unix_ms % 1000);
  // Division truncates toward zero, so -1 ms gives second 0 and -1 ms, corrected here to second -1
  // and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string beijing_time(std::int64_t unix_ms) {
  constexpr std::int64_t kOffsetMs = 8 * 3600 * 1000;
  std::int64_t shifted = unix_ms + kOffsetMs;
  std::time_t secs = std::time_t(shifted / 1000);
  if (shifted % 1000 < 0) --secs;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%d/%d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace orvanta

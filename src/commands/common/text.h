// Small text helpers shared by the host's commands.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal ill-formed subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

enum class Escapes {
  kJson,     // JSON: \uXXXX for control characters
  kLiteral,  // string literal in a log line: \u{X} for control characters and DEL
};
// Appends `s` with quotes, backslashes and control characters escaped.
void append_escaped(std::string& out, std::string_view s, Escapes style);

// The text as a quoted, escaped string literal (for log lines naming a path).
std::string quoted_literal(std::string_view s);

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the epoch; negative values give the epoch.
std::string utc_stamp(long long seconds_since_epoch);

}  // namespace orvanta::text

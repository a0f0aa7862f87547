/*
 * Checks, repairs and builds UTF-8, escapes strings and formats UTC times. Validation and lossy
 * decoding share one step, sequence_length: the caller advances by the length it returns, or, when
 * that is 0, stops or skips `bad` bytes. Escaping works byte by byte and leaves bytes from 0x80 up
 * alone, so multi-byte characters pass through whole.
 */
#include "commands/common/text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace orvanta::text {

namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 with `bad` set
// to the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& bad, char32_t& cp) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = at(i);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // Range of the second byte, narrowed below for four lead bytes: E0 and F0 raise `lo` to shut out
  // overlongs, ED lowers `hi` to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (which could only start overlongs) and F5 upwards: `bad`
    // stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = at(i + k);
    if (b < lo || b > hi) {
      // The failing byte is not counted, so it is tried again as a start. E4 B8 78 fails at k = 2,
      // giving bad = 2, and the "x" survives.
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
    // E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
    cp = (cp << 6) | (b & 0x3F);
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad;
  char32_t cp;
  while (i < bytes.size()) {
    const std::size_t n = sequence_length(bytes, i, bad, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad;
  char32_t cp;
  while (i < bytes.size()) {
    const std::size_t n = sequence_length(bytes, i, bad, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop always moves on.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past the end have no UTF-8 form, so U+FFFD takes their place.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_escaped(std::string& out, std::string_view s, Escapes style) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` tests.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (style == Escapes::kJson && (c == '\b' || c == '\f')) {
      out += c == '\b' ? "\\b" : "\\f";
    } else if (style == Escapes::kJson && u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else if (style == Escapes::kLiteral && (u < 0x20 || u == 0x7F)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", u);
      out += buf;
    } else {
      out += c;
    }
  }
}

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, Escapes::kLiteral);
  out += '"';
  return out;
}

std::string utc_stamp(long long seconds_since_epoch) {
  std::time_t t = seconds_since_epoch < 0 ? 0 : static_cast<std::time_t>(seconds_since_epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace orvanta::text

/*
 * Builds a Content-Disposition value that carries the real name percent-encoded and the fallback
 * as a quoted string after it.
 */
#include "http/content_disposition.h"

#include <cctype>

namespace orvanta::http {

namespace {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      // Works byte by byte, so one UTF-8 character can become several escapes: 中 (bytes E4 B8 AD)
      // turns into %E4%B8%AD.
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string content_disposition(std::string_view type, std::string_view name,
                                std::string_view fallback) {
  std::string out(type);
  if (!name.empty()) out += "; filename*=UTF-8''" + percent_encode(name);
  if (!fallback.empty()) out += "; filename=\"" + std::string(fallback) + "\"";
  return out;
}

}  // namespace orvanta::http

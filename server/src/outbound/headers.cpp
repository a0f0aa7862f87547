/*
 * Tests text byte by byte for use in a request head; the require_ functions turn a failed test
 * into a 400.
 */
#include "outbound/headers.h"

#include <algorithm>
#include <cstring>

#include "http/errors.h"

namespace orvanta::outbound {

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes would be negative and count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // strchr also finds the terminating NUL, so '\0' has to be excluded first.
    return alnum || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

void require_header_safe(std::string_view field, std::string_view value) {
  if (has_control(value)) {
    throw http::bad_request("字段 " + std::string(field) + " 不能包含换行符或其他控制字符");
  }
}

void require_header_safe(std::string_view field, const std::optional<std::string>& value) {
  if (value) require_header_safe(field, *value);
}

}  // namespace orvanta::outbound

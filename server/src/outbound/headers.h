// What may go into the head of an outgoing HTTP request.
//
// Values stored for later use in outbound headers (instance tokens, API keys,
// model names, base addresses) are checked with these when they are accepted,
// and the outbound client checks every header again before anything is sent:
// a CR or LF in a value would end the header early and let the value add
// headers, or a whole second request, of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::outbound {

// True when the text holds a C0 control character (CR, LF, NUL, TAB, ...) or DEL.
bool has_control(std::string_view text);

// True for a header name: a non-empty HTTP token (letters, digits, !#$%&'*+-.^_`|~).
bool is_header_name(std::string_view name);

// For request bodies: 400 with a Chinese detail naming `field` when a value
// that will go into an outgoing header holds a control character.
void require_header_safe(std::string_view field, std::string_view value);
inline void require_header_safe(std::string_view field, const std::string& value) {
  require_header_safe(field, std::string_view(value));
}
void require_header_safe(std::string_view field, const std::optional<std::string>& value);

}  // namespace orvanta::outbound

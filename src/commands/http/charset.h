// Decoding of response bodies to UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::http {

// The `charset` parameter of a Content-Type value ("" when there is none).
std::string charset_of(std::string_view content_type);

// Decodes `bytes` by the charset named in `content_type`: a byte-order mark at
// the start overrides it (and is dropped), an unknown or missing charset means
// UTF-8, and malformed sequences become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace orvanta::http

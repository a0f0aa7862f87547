// The Content-Disposition header of a download.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::http {

// `type` ("attachment" or "inline"), then, when given, `name` as filename*
// (UTF-8, percent-encoded as RFC 6266 reads it) and `fallback` as a plain
// quoted filename. A client that reads filename* gets the real name; one
// that takes everything after "filename=" gets the fallback, so it should
// come last and be plain ASCII.
std::string content_disposition(std::string_view type, std::string_view name,
                                std::string_view fallback = {});

}  // namespace orvanta::http

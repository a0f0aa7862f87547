// A directory that only its owner may enter (0700), for data such as the
// website storage that holds the session token.
#pragma once

#include <optional>
#include <string>

namespace orvanta::platform {

// Creates `path` (and missing parents) with mode 0700, or narrows an existing
// directory to 0700. Returns the error text on failure.
std::optional<std::string> ensure_private_directory(const std::string& path);

}  // namespace orvanta::platform

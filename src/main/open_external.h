// The `open_external` shell command: hands an address to the desktop's default
// handler (or to a named opener program) after checking it.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/command_registry.h"

namespace orvanta {

inline constexpr std::string_view kExternalAddressPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Nullopt when `address` fully matches the pattern, else the rejection text.
std::optional<std::string> check_external_address(std::string_view address);

// Programs that `with` may name: browsers and the desktop's own openers. Naming
// anything else is refused, so the page cannot start arbitrary programs.
bool is_known_opener(std::string_view program);

// Starts the handler; returns the operating system's error text on failure.
using ExternalLauncher = std::function<std::optional<std::string>(
    const std::string& address, const std::optional<std::string>& with)>;

// Reads `path` and optional `with`, checks them and launches. Runs on the window thread.
CommandResult open_external(const boost::json::object& args, const ExternalLauncher& launch);

}  // namespace orvanta

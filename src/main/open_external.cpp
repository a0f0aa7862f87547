/*
 * Checks a request to open an address and passes it to the given launcher. The address is matched
 * first, then the optional program name, and the launcher runs once both have passed. A refusal,
 * an ArgError or a launcher error comes back as a failed CommandResult.
 */
#include "main/open_external.h"

#include <array>
#include <regex>

namespace orvanta {

std::optional<std::string> check_external_address(std::string_view address) {
  static const std::regex pattern{std::string(kExternalAddressPattern)};
  if (std::regex_match(address.begin(), address.end(), pattern)) return std::nullopt;
  return "validation error: the address must match the pattern " +
         std::string(kExternalAddressPattern);
}

bool is_known_opener(std::string_view program) {
  // Not "open": on Linux that is usually openvt, which starts a program on a console.
  static constexpr std::array<std::string_view, 8> kOpeners = {
      "xdg-open", "gio",     "gnome-open", "kde-open",
      "wslview",  "firefox", "chromium",   "google-chrome"};
  for (auto opener : kOpeners) {
    // The comparison is exact, so a path such as /usr/bin/firefox is refused.
    if (program == opener) return true;
  }
  return false;
}

CommandResult open_external(const boost::json::object& args, const ExternalLauncher& launch) {
  try {
    std::string path = require_string(args, "open_external", "path");
    std::optional<std::string> with = optional_string(args, "open_external", "with");
    if (auto error = check_external_address(path)) return CommandResult::failure(*error);
    if (with && !is_known_opener(*with)) {
      return CommandResult::failure("validation error: `with` must name a known opener, not " +
                                    *with);
    }
    // A returned text means failure; nullopt means the launch succeeded.
    if (auto error = launch(path, with)) return CommandResult::failure(*error);
    return CommandResult::success();
  } catch (const ArgError& e) {
    return CommandResult::failure(e.what());
  }
}

}  // namespace orvanta

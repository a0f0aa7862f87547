// Start-up of the host executable: command line, serve mode and the window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/command_registry.h"
#include "main/open_external.h"

namespace orvanta {

// What differs between the product and its test build.
struct HostVariant {
  std::string base_url;  // the platform server origin of the security policy
  std::function<void(CommandRegistry&)> add_commands;
  std::optional<ExternalLauncher> launcher;  // replaces the desktop's handler
  std::string start_suffix;                  // appended to the start address
};

int host_main(int argc, char** argv, const HostVariant& variant);

}  // namespace orvanta

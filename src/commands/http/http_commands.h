// Registers `http_request` with the host's command registry.
#pragma once

#include "main/command_registry.h"

namespace orvanta {

void register_http_commands(CommandRegistry& registry);

}  // namespace orvanta

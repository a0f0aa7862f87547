// Registers `read_config` and `write_config_file` with the host's command registry.
#pragma once

#include "main/command_registry.h"

namespace orvanta {

void register_config_commands(CommandRegistry& registry);

}  // namespace orvanta

/*
 * Registers the commands that read and write the configuration, as a thin layer between the
 * registry and the config store. A store call's outcome holds a string when it failed, and that
 * text is moved into the failure result; otherwise `done` receives a success result.
 */
#include "commands/config/config_commands.h"

#include "commands/config/config_json.h"
#include "commands/config/config_store.h"

namespace orvanta {

void register_config_commands(CommandRegistry& registry) {
  registry.add("read_config", [](const boost::json::object&, CommandDone done) {
    auto outcome = config::read_config();
    if (auto* error = std::get_if<std::string>(&outcome)) {
      done(CommandResult::failure(std::move(*error)));
    } else {
      done(CommandResult::success(config::config_to_value(std::get<config::ConfigData>(outcome))));
    }
  });
  registry.add("write_config_file", [](const boost::json::object& args, CommandDone done) {
    const std::string json_data = require_string(args, "write_config_file", "jsonData");
    auto outcome = config::write_config_file(json_data);
    if (auto* error = std::get_if<std::string>(&outcome)) {
      done(CommandResult::failure(std::move(*error)));
    } else {
      // A successful write has no data to return, so the result is JSON null.
      done(CommandResult::success(nullptr));
    }
  });
}

}  // namespace orvanta

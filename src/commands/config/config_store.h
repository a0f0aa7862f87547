// The local configuration file `instances.json` and the two operations on it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "commands/config/config_model.h"

namespace orvanta::config {

// Either a value or the rejection text of the command.
template <class T>
using Outcome = std::variant<T, std::string>;

// Where the log lines go; tests swap these for their own.
struct LogSinks {
  std::function<void(const std::string&)> out;  // one line, without its newline
  std::function<void(const std::string&)> err;
};
const LogSinks& default_log_sinks();

// <data dir>/com.tessaly.orvanta/instances.json, creating the directory and its
// parents. The data dir is $XDG_DATA_HOME (when absolute) or $HOME/.local/share.
Outcome<std::filesystem::path> config_file_path();

// Writes the record by the file rules. The text goes to a temporary file in the
// same directory that is flushed to disk and then renamed over `path`, so the
// file always holds either the old or the new content.
Outcome<std::monostate> save_config(const std::filesystem::path& path, const ConfigData& data);

ConfigData default_config();

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string last_active_stamp();

// The commands. Both hold one process-wide lock for their whole file access,
// so overlapping calls never see each other's half-done work.
Outcome<ConfigData> read_config(const LogSinks& log = default_log_sinks());
Outcome<std::monostate> write_config_file(const std::string& json_data);

}  // namespace orvanta::config

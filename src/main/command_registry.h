// Named native commands that the page reaches through the IPC bridge.
//
// The bridge hands each call to CommandRegistry::invoke. Handlers run on the
// worker pool, never on the window thread; a handler that waits for I/O may
// call `done` later from any thread. Argument readers throw ArgError with the
// exact rejection texts the page sees.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "main/worker_pool.h"

namespace orvanta {

struct CommandResult {
  bool ok = true;
  boost::json::value value;  // result when ok (null for "no result")
  std::string error;         // rejection text when !ok

  static CommandResult success(boost::json::value v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

using CommandDone = std::function<void(CommandResult)>;
using CommandHandler = std::function<void(const boost::json::object& args, CommandDone done)>;

// A rejection raised while reading arguments (texts of the bridge).
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Argument readers. `command` and `key` are only used to build the rejection text:
//   missing:   "command {command} missing required key {key}"
//   bad type:  "invalid args `{key}` for command `{command}`: {reason}"
// where {reason} reads like "invalid type: map, expected a sequence".
std::string require_string(const boost::json::object& args, std::string_view command,
                           std::string_view key);
std::optional<std::string> optional_string(const boost::json::object& args,
                                           std::string_view command, std::string_view key);
// A list of [name, value] text pairs, or nullopt when absent or null.
std::optional<std::vector<std::pair<std::string, std::string>>> optional_string_pairs(
    const boost::json::object& args, std::string_view command, std::string_view key);

class CommandRegistry {
 public:
  explicit CommandRegistry(WorkerPool& pool);

  void add(std::string name, CommandHandler handler);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs the command on the worker pool; `done` is called exactly once, from any thread.
  // Unknown names reject with "Command {command} not found". A non-object `args`
  // is treated as an empty object.
  void invoke(std::string_view name, const boost::json::value& args, CommandDone done);

 private:
  WorkerPool& pool_;
  std::vector<std::pair<std::string, CommandHandler>> handlers_;
};

}  // namespace orvanta

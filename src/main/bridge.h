// The page's side of the IPC bridge, independent of the webview.
//
// The page posts {"command": text, "args": object}; the answer is the JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": text}, which the injected
// bridge script turns into a resolved or rejected promise.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_registry.h"

namespace orvanta {

using ShellCommand = std::function<CommandResult(const boost::json::object& args)>;
using BridgeReply = std::function<void(std::string reply_json)>;

class Bridge {
 public:
  explicit Bridge(CommandRegistry& registry) : registry_(registry) {}

  // A command of the shell itself: runs on the calling (window) thread. Commands
  // outside the window's permissions reject with "... not allowed by ACL".
  void add_shell_command(std::string name, ShellCommand run, bool permitted = true);

  // Answers one posted message; `reply` may run later on a worker thread.
  void handle(std::string_view message, BridgeReply reply);

 private:
  struct Shell {
    std::string name;
    ShellCommand run;
    bool permitted;
  };
  CommandRegistry& registry_;
  std::vector<Shell> shell_;
};

std::string encode_reply(const CommandResult& result);

// The script added to every page before it runs: defines window.__orvantaIpc.invoke
// over the script message handler named `handler`.
std::string bridge_script(std::string_view handler);

// The link-click script added to every page (links with target "_blank" go to open_external).
std::string link_click_script();

}  // namespace orvanta

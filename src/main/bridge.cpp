/*
 * Carries a page's command to native code and its result back as JSON text. bridge_script gives
 * the page an invoke function that posts a message; handle parses it, tries the shell commands
 * first and passes other names to the registry. Both ways end in encode_reply, whose "ok" field
 * tells the page script to return the value or throw the error.
 */
#include "main/bridge.h"

namespace orvanta {
namespace json = boost::json;

std::string encode_reply(const CommandResult& result) {
  json::object out;
  out["ok"] = result.ok;
  if (result.ok) {
    out["value"] = result.value;
  } else {
    out["error"] = result.error;
  }
  return json::serialize(out);
}

// Names are not checked for duplicates: handle stops at the first match, so a second command under
// the same name would never run.
void Bridge::add_shell_command(std::string name, ShellCommand run, bool permitted) {
  shell_.push_back({std::move(name), std::move(run), permitted});
}

void Bridge::handle(std::string_view message, BridgeReply reply) {
  json::error_code ec;
  json::value parsed = json::parse(message, ec);
  // Bad JSON, a message that is no object and a missing or non-text command all end as a null or
  // non-string command, so one reply covers them.
  const json::object* object = ec ? nullptr : parsed.if_object();
  const json::value* command = object ? object->if_contains("command") : nullptr;
  if (!command || !command->is_string()) {
    reply(encode_reply(CommandResult::failure("invalid IPC message: expected {command, args}")));
    return;
  }
  const std::string name(command->get_string());
  const json::value* args_value = object->if_contains("args");
  json::value args = args_value ? *args_value : json::value(json::object());

  // A shell command hides a registry command of the same name, even when it is not permitted.
  // Nothing here catches exceptions, so run must return its errors as a CommandResult.
  for (const Shell& shell : shell_) {
    if (shell.name != name) continue;
    if (!shell.permitted) {
      reply(encode_reply(CommandResult::failure("Command " + name + " not allowed by ACL")));
      return;
    }
    json::object object_args = args.is_object() ? args.get_object() : json::object();
    reply(encode_reply(shell.run(object_args)));
    return;
  }
  registry_.invoke(name, args,
                   [reply = std::move(reply)](CommandResult r) { reply(encode_reply(r)); });
}

// The early return keeps a second run from redefining the frozen object. A failure rejects with
// the error value itself, not an Error object.
std::string bridge_script(std::string_view handler) {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[")JS" +
         std::string(handler) + R"JS("];
  if (!handler || window.__orvantaIpc) return;
  const invoke = (command, args) =>
    handler.postMessage(JSON.stringify({ command: String(command), args: args ?? {} })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  Object.defineProperty(window, '__orvantaIpc', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

// The body may not exist yet when the script runs, hence the wait for DOMContentLoaded.
// __orvantaIpc is looked up at click time, so the order of the two scripts does not matter.
std::string link_click_script() {
  return R"JS((() => {
  const install = () => {
    document.body.addEventListener('click', (event) => {
      let node = event.target;
      while (node && !(node.tagName && node.tagName.toLowerCase() === 'a')) node = node.parentElement;
      if (!node) return;
      const href = node.href;
      if (!href || node.target !== '_blank') return;
      if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
      event.preventDefault();
      if (window.__orvantaIpc) window.__orvantaIpc.invoke('open_external', { path: href }).catch(() => {});
    });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install);
  else install();
})();
)JS";
}

}  // namespace orvanta

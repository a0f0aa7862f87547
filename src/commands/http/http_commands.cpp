#include "commands/http/http_commands.h"

#include <gio/gio.h>

#include "commands/http/http_relay.h"

namespace orvanta {

namespace {

// Proxies as the desktop sets them (GNOME's settings, or the environment).
http::Relay& relay() {
  static http::Relay instance([] {
    http::RelayOptions options;
    options.proxy_resolver = g_proxy_resolver_get_default();
    return options;
  }());
  return instance;
}

}  // namespace

void register_http_commands(CommandRegistry& registry) {
  registry.add("http_request", [](const boost::json::object& args, CommandDone done) {
    constexpr std::string_view kName = "http_request";
    http::Request req;
    req.url = require_string(args, kName, "url");
    req.method = require_string(args, kName, "method");
    req.headers = optional_string_pairs(args, kName, "headers");
    req.body = optional_string(args, kName, "body");
    relay().start(std::move(req), [done = std::move(done)](http::Outcome outcome) {
      if (auto* error = std::get_if<std::string>(&outcome)) {
        done(CommandResult::failure(std::move(*error)));
      } else {
        done(CommandResult::success(http::response_to_value(std::get<http::Response>(outcome))));
      }
    });
  });
}

}  // namespace orvanta

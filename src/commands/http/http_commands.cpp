#include "commands/http/http_commands.h"

#include "commands/http/http_relay.h"

namespace orvanta {

namespace {

http::Relay& relay() {
  static http::Relay instance;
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

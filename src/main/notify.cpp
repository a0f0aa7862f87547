#include "main/notify.h"

namespace orvanta {
namespace {

// A route is a path of the application's own origin: one leading "/", so that
// neither "//host" nor "/\host" can name another origin.
bool is_route(std::string_view route) {
  return route.size() >= 1 && route[0] == '/' &&
         (route.size() == 1 || (route[1] != '/' && route[1] != '\\'));
}

}  // namespace

CommandResult notify(const boost::json::object& args, const Notifier& show) {
  try {
    platform::Notification notice;
    notice.title = require_string(args, "notify", "title");
    notice.body = require_string(args, "notify", "body");
    notice.route = optional_string(args, "notify", "route").value_or("");
    if (notice.title.empty()) {
      return CommandResult::failure("invalid args `title` for command `notify`: empty title");
    }
    if (!notice.route.empty() && !is_route(notice.route)) {
      return CommandResult::failure(
          "invalid args `route` for command `notify`: a route begins with a single \"/\"");
    }
    show(notice);
    return CommandResult::success();
  } catch (const ArgError& e) {
    return CommandResult::failure(e.what());
  }
}

std::string open_route_script(std::string_view route) {
  // JSON text is a valid script literal: the route cannot end the string.
  return "window.dispatchEvent(new CustomEvent(\"orvanta-open-route\", {detail: " +
         boost::json::serialize(boost::json::string(route)) + "}));";
}

}  // namespace orvanta

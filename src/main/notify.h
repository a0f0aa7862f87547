// The `notify` shell command: a desktop notification that, when clicked,
// brings the window forward on one of the interface's routes.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "main/command_registry.h"
#include "platform/shell.h"

namespace orvanta {

// Shows the notification; false when the desktop offers no notifications.
using Notifier = std::function<bool(const platform::Notification&)>;

// Reads `title`, `body` and optional `route` (a path of the application such
// as "/groups/7/chat"), checks them and hands them to `show`. Resolves with
// null whether or not the desktop could show it. Runs on the window thread.
CommandResult notify(const boost::json::object& args, const Notifier& show);

// The script that makes the page open `route`: it fires the window event
// "orvanta-open-route" with the route as its detail.
std::string open_route_script(std::string_view route);

}  // namespace orvanta

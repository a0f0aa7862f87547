// The hub's listing (see hub.h): the signed-in user's own instances and managed
// instances, each with name, status and console link.
#pragma once

#include <boost/json/object.hpp>

#include "http/request.h"
#include "platform_instances/platform_instances.h"

namespace orvanta {
class App;
}

namespace orvanta::hub {

boost::json::object listing(App& app, const http::AuthUser& user, const OwnManaged& own_managed);

}  // namespace orvanta::hub

// A user's running managed instances as they appear beside the user's own
// instances: in the instance list (the home list, the groups screen's member
// choice), as group members' instances in the chat and as candidates of the
// team builder. Their ids are "managed-{id}", so that they never meet an own
// instance's id; the record carries `managed` true, the group "托管" and no
// token (the platform keeps it and uses it when it calls the instance).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace orvanta::platform_instances {

inline constexpr std::string_view kManagedIdPrefix = "managed-";

struct AsInstance {
  boost::json::object record;  // an instance record, as GET /api/instances answers
  std::uint16_t port = 0;
  std::string token;
};

// The owner's managed instances whose status is "running", oldest first.
std::vector<AsInstance> running_as_instances(db::Connection& c, std::int64_t owner);

// The one of them with that "managed-{id}" id; nothing for any other id.
std::optional<AsInstance> running_as_instance(db::Connection& c, std::int64_t owner,
                                              std::string_view id);

}  // namespace orvanta::platform_instances

// The user's own agent instances: /api/instances (endpoints.cpp; the records and
// their message log in instances/store.h).
//
// Each user sees and changes only their own instances (404 for any other id).
// check-status and check-all-status really connect to the instance's address
// (TCP, 1.5 s limit, 16 at a time for check-all) and store "online" or
// "offline"; like diagnose they answer when the network has, without holding
// a server thread. The server also probes every instance in the background (at
// start, then every Options::status_probe_interval seconds while someone
// signed in within the last hour) and stores the outcome the same way. Every
// probe (these three and diagnose) that changes a stored status pushes
// "instance_status" to the owner's live connections (live/hub.h).
// diagnose runs the checks of probe/diagnosis.h and repairs what
// the platform can (an instance it serves itself that stopped answering).
// restart and clear-cache act only on instances the platform serves itself
// (GatewayHost::owns); for any other address they answer 409 with a detail
// saying why nothing was done.
//
// A user holds at most kMaxInstancesPerUser instances (400 beyond).
//
// The instance's message log is a MessageLog (storage/message_log.h): a record
// carries its latest 200 messages, PUT with `messages` replaces the log from
// the oldest message it carries onward, and GET .../messages pages through
// the whole history.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {

class App;
class GatewayHost;

inline constexpr std::size_t kMaxInstancesPerUser = 100;

void install_instances(App& app, GatewayHost& host);

// For other modules (instance chat): the owner's instance record (with
// `token`, `host`, `port`, `instance_url`, `connection_mode`) without its
// messages; nothing for an id the owner does not have.
std::optional<boost::json::object> find_instance(db::Connection& c, std::int64_t owner,
                                                 std::int64_t id);

// Adds `messages` (each with text `role` and `content` and a `timestamp`) to
// the instance's message log, leaving every stored message where it is, so
// that exchanges which overlap in time are all kept.
void append_instance_messages(db::Connection& c, std::int64_t id,
                              const boost::json::array& messages);

}  // namespace orvanta

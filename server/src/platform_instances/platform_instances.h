// Managed instances run by the platform: /api/platform-instances (endpoints.cpp;
// the records in store.h, their listeners in serving.h and listeners.h).
//
// Creating one records it for its owner with a port from the bounded pool
// (Options::pool_first..pool_last; a full pool answers 409) and a fresh token,
// up to Options::instance_quota instances per user (409 beyond it),
// then serves it through the GatewayHost on that port in the background:
// "creating" until the port answers, then "running" ("error" with
// error_message when it cannot be served). stop/start/delete act on the
// listener; managed instances that were running are served again when the
// server starts. Users see and operate their own; administrators see and
// operate all. The port-status answer counts the whole pool and lists the
// ports in use (used_ports). {id}/v1/models
// and {id}/v1/chat/completions are relayed to a running instance
// (platform_instances/relay.h; streamed completions piece by piece).
#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <functional>

namespace orvanta {

class App;
class GatewayHost;

// The records of the managed instances one user owns, with their status as the
// listing shows it; for the instance hub page.
using OwnManaged = std::function<boost::json::array(std::int64_t owner)>;

OwnManaged install_platform_instances(App& app, GatewayHost& host);

}  // namespace orvanta

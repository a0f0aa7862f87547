// The instance routes that reach the instance itself: status probes (one, all,
// and the background rounds), diagnose, and restart / clear-cache of the
// instances the platform serves. install_instances names them in its table.
#pragma once

#include "http/request.h"
#include "http/responder.h"

namespace orvanta {
class App;
class GatewayHost;
}  // namespace orvanta

namespace orvanta::instances {

// Probes every instance in the background while someone uses the platform.
void install_status_probes(App& app);

void check_all_status(App& app, http::Request& req, http::Responder res);
void check_status(App& app, http::Request& req, http::Responder res);
void diagnose(App& app, GatewayHost& host, http::Request& req, http::Responder res);
http::Response restart(App& app, GatewayHost& host, http::Request& req);
http::Response clear_cache(App& app, GatewayHost& host, http::Request& req);

}  // namespace orvanta::instances

// The demo seed.
//
// install_demo (with --demo) serves the demo listener and seeds, for the
// super administrator, instances in a few groups, model configurations and a
// collaboration group that point at it. The seed is idempotent: a restart
// reuses the stored token, points the seeded records at the current port and
// never recreates a record the user deleted.
#pragma once

namespace orvanta {

class App;
class GatewayHost;

void install_demo(App& app, GatewayHost& host);

}  // namespace orvanta

// The listeners of the managed instances: bringing one up on its port,
// saving their usage, serving again at start what was running, and stopping
// a deleted account's listeners.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvanta {
class App;
class GatewayHost;
class ListenerBook;
}  // namespace orvanta

namespace orvanta::platform_instances {

// Serves the instance and records the outcome: "running" once the port
// answers, "error" with the reason otherwise; then calls `done`. The port is
// probed without holding the calling thread. Runs on the server's threads, so
// it throws nothing: when the outcome cannot be stored, the port is not served
// (the record stays as it was and the next start tries again).
void bring_up(
    App& app, GatewayHost& host, ListenerBook& usage, std::int64_t id, std::uint16_t port,
    const std::string& token, std::function<void()> done = [] {});

// Saves the listeners' usage every ListenerBook::kSaveInterval of the server's
// clock (looked at every second) and once more when the server stops. The
// stop callback owns the timer, so that it goes before the io_context.
void keep_usage_saved(App& app, const std::shared_ptr<ListenerBook>& usage);

// A deleted account's instances go with it: their listeners stop once the
// delete committed, so that their ports are free for new instances.
void remove_with_accounts(App& app, GatewayHost& host, const std::shared_ptr<ListenerBook>& usage);

// Instances that were serving (or being created) before a restart serve
// again; listeners of the pool that no instance owns stop.
void serve_again_on_start(App& app, GatewayHost& host, const std::shared_ptr<ListenerBook>& usage);

}  // namespace orvanta::platform_instances

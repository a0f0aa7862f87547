// The platform's own agent gateway service.
//
// GatewayHost runs the demo gateway for the whole process and remembers which
// loopback ports the platform serves on purpose (the demo listener of --demo
// and every running managed instance), with each port's token. Instances whose
// address is such a port and whose token matches are the platform's own: the
// maintenance calls (restart, cache cleaning, repair during diagnosis) can act
// on them. For any other address nothing can be done from here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/gateway.h"
#include "probe/address.h"

namespace orvanta {

class GatewayHost {
 public:
  GatewayHost() = default;

  // Serves the port (0: any free one) with the token and remembers it as the
  // platform's own. Returns the bound port; throws std::system_error when the
  // port cannot be bound.
  std::uint16_t serve(std::uint16_t port, const std::string& token);
  // Stops serving the port and forgets it.
  void release(std::uint16_t port);

  bool serving(std::uint16_t port) const { return gateway_.serving(port); }
  // The address is a loopback port the platform serves on purpose and the
  // token is the one it was given.
  bool owns(const probe::InstanceAddress& address) const;

  // For owned ports only (check owns() first).
  bool restart(std::uint16_t port);
  std::optional<std::size_t> clear_cache(std::uint16_t port);
  // Serves a remembered port again when it stopped answering; true when it
  // was started again.
  bool revive(std::uint16_t port);

  gateway::DemoGateway& gateway() { return gateway_; }

 private:
  gateway::DemoGateway gateway_{2};
  mutable std::mutex mutex_;
  std::map<std::uint16_t, std::string> tokens_;
};

// Random token text for instances (32 random bytes, hex).
std::string random_token();

}  // namespace orvanta

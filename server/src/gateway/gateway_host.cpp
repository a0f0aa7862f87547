/*
 * Pairs the gateway with a map from bound loopback port to token, and decides from that map which
 * addresses count as the platform's own. serve() fills the map, owns() compares against it, and
 * revive() reads it to listen again once the gateway no longer serves a port. mutex_ guards only
 * the map and is not held during calls into the gateway.
 */
#include "gateway/gateway_host.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace orvanta {

std::string random_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // High nibble first: byte 0x3f becomes "3f", so the token has 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::uint16_t GatewayHost::serve(std::uint16_t port, const std::string& token) {
  const auto bound = gateway_.serve("127.0.0.1", port, token);
  std::lock_guard lock(mutex_);
  // Keyed by the bound port, since the requested one may be 0; a failed bind throws before this.
  tokens_[bound] = token;
  return bound;
}

void GatewayHost::release(std::uint16_t port) {
  {
    std::lock_guard lock(mutex_);
    // Forgotten before the stop, so owns() already refuses the port while it closes.
    tokens_.erase(port);
  }
  gateway_.stop(port);
}

bool GatewayHost::owns(const probe::InstanceAddress& address) const {
  if (address.scheme != "http" || !probe::is_loopback_host(address.host)) return false;
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(address.port);
  // The lengths must match first, because CRYPTO_memcmp reads the same number of bytes from both.
  return it != tokens_.end() && it->second.size() == address.token.size() &&
         CRYPTO_memcmp(it->second.data(), address.token.data(), address.token.size()) == 0;
}

bool GatewayHost::restart(std::uint16_t port) {
  if (gateway_.restart(port)) return true;
  // A failed restart can leave the port unserved, so the remembered token is tried once more.
  return revive(port);
}

std::optional<std::size_t> GatewayHost::clear_cache(std::uint16_t port) {
  return gateway_.clear_cache(port);
}

bool GatewayHost::revive(std::uint16_t port) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(port);
    if (it == tokens_.end()) return false;
    token = it->second;
  }
  if (gateway_.serving(port)) return false;
  try {
    gateway_.serve("127.0.0.1", port, token);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orvanta

// TCP reachability probes with a short limit, many addresses at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::probe {

inline constexpr std::chrono::milliseconds kConnectLimit{1500};

struct ProbeTarget {
  std::string host;
  std::uint16_t port = 0;
};

struct ProbeResult {
  bool reachable = false;
  std::string error;  // why not, in Chinese; empty when reachable
};

// Tries a TCP connection to every target concurrently and closes it again.
// A target that has not accepted within `limit` counts as unreachable; the
// whole call takes at most about `limit` (plus a slow name lookup).
std::vector<ProbeResult> probe_all(const std::vector<ProbeTarget>& targets,
                                   std::chrono::milliseconds limit = kConnectLimit);

ProbeResult probe(const ProbeTarget& target, std::chrono::milliseconds limit = kConnectLimit);

}  // namespace orvanta::probe

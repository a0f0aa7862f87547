// TCP reachability probes with a short limit, many addresses at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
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

// Tries a TCP connection to every target, at most `concurrency` at a time, and
// closes it again; each attempt that has not connected within `limit` (name
// lookup included) counts as unreachable. Never blocks: `done` gets the
// results in the order of the targets, on a thread of `executor`.
void probe_all_async(const boost::asio::any_io_executor& executor, std::vector<ProbeTarget> targets,
                     std::chrono::milliseconds limit, std::size_t concurrency,
                     std::function<void(std::vector<ProbeResult>)> done);

// One attempt, for coroutines (run it on a strand or a one-thread context).
boost::asio::awaitable<ProbeResult> probe_async(ProbeTarget target,
                                                std::chrono::milliseconds limit);

// Blocking forms for start-up and tools; they wait on a context of their own.
// Tries a TCP connection to every target concurrently and closes it again.
// A target that has not accepted within `limit` counts as unreachable; the
// whole call takes at most about `limit` (plus a slow name lookup).
std::vector<ProbeResult> probe_all(const std::vector<ProbeTarget>& targets,
                                   std::chrono::milliseconds limit = kConnectLimit);

ProbeResult probe(const ProbeTarget& target, std::chrono::milliseconds limit = kConnectLimit);

}  // namespace orvanta::probe

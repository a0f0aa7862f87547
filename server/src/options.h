// The command-line options of the platform server and their parsing; every
// option, its default and its bounds are listed by --help (kUsage in
// options.cpp).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "http/server.h"

namespace orvanta {

struct Options {
  std::string host = "127.0.0.1";
  unsigned short port = 8731;
  std::string data_dir;  // resolved by parse_options; created when missing
  std::vector<std::string> allowed_origins = {"orvanta://app", "http://127.0.0.1:8730",
                                              "http://localhost:8730", "http://127.0.0.1:5173",
                                              "http://localhost:5173"};
  // Where the interface is served; the invitation link's /register leads there.
  std::string interface_origin = "http://127.0.0.1:8730";
  // Host header names accepted besides the listen address and localhost.
  std::vector<std::string> allowed_hosts;
  // Connection cap and idle/header time limits of the listener.
  http::ConnectionLimits limits;
  std::string admin_phone = "13800000000";
  bool demo = false;
  // The demo gateway's own listener (with --demo; port 0 = any free port).
  std::string gateway_host = "127.0.0.1";
  unsigned short gateway_port = 8732;
  // Pause between the chunks of the gateway's streamed replies (ms).
  int gateway_stream_interval_ms = 50;
  bool gateway_test_controls = false;
  // Loopback ports handed to managed (platform) instances, first..last.
  unsigned short pool_first = 18800;
  unsigned short pool_last = 18899;
  int threads = 4;
  // Requests per minute one address group may make to the sign-in routes.
  int auth_rate = 30;
  // Failed checks of live codes per phone within five minutes before it is
  // locked for five minutes.
  int sign_in_failures = 10;
  // Reverse proxies whose X-Forwarded-For names the caller (none by default).
  std::vector<std::string> trusted_proxies;
  // Managed instances one user may hold.
  int instance_quota = 5;
  // Seconds between background status probes of the users' instances.
  int status_probe_interval = 30;
  // Seconds after which a silent live-channel connection is closed, and the
  // bytes a connection's reader may fall behind before it is dropped.
  int live_idle_seconds = 90;
  std::size_t live_queue_limit = 16 * 1024 * 1024;
  // Limits of one group member's model call in the group chat: seconds to
  // connect, seconds without a new piece of the answer, seconds for the whole
  // reply, and bytes of reply text; and the members free mode asks at once.
  int chat_connect_timeout = 10;
  int chat_idle_timeout = 60;
  int chat_total_timeout = 300;
  int chat_reply_limit = 256 * 1024;
  int chat_concurrency = 4;
  // Chat requests one user may have in progress at once. Each holds the
  // client's connection and one upstream connection per member asked at a
  // time, so this bounds the descriptors one user can tie up.
  int chat_requests_per_user = 16;
  // The proxy for outgoing calls to providers and gateways ("" = the one the
  // environment names, if any; see outbound/proxy.h).
  std::string proxy;
  // Test support: a file holding seconds added to the clock (see clock.h).
  std::string test_clock_file;
};

// Parses the command line. nullopt means "exit now with exit_code" (after
// --help or an error, both already printed).
std::optional<Options> parse_options(int argc, char** argv, std::ostream& out, std::ostream& err,
                                     int& exit_code);

}  // namespace orvanta

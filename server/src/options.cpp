/*
 * Turns the command line into an Options value, or into printed text and an exit code.
 * parse_options walks the arguments with Args and offers each one to place_option, peer_option and
 * limit_option in turn; each returns false for an option it doesn't know, having taken no value,
 * so the next can try. A refused value is thrown as UsageError from wherever it is found and
 * caught in parse_options, which prints it above the usage text. Options that aren't given keep
 * the defaults of the Options struct.
 */
#include "options.h"

#include <orvanta/build_config.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "outbound/proxy.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The defaults and bounds here are plain text, repeated from the Options initialisers,
// kCountOptions and the parsing code; a change there has to be made here too.
constexpr const char* kUsage =
    "Usage: orvanta-platform [options]\n"
    "\n"
    "Local Orvanta platform server.\n"
    "\n"
    "Options:\n"
    "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8731; port 0 = any free)\n"
    "  --data DIR             data directory (default $XDG_DATA_HOME/orvanta-platform or\n"
    "                         ~/.local/share/orvanta-platform)\n"
    "  --allow-origin ORIGIN  another browser origin allowed by CORS (repeatable)\n"
    "  --interface-origin ORIGIN  where the interface is served; an invitation link\n"
    "                         leads on there (default http://127.0.0.1:8730)\n"
    "  --allow-host NAME      another name accepted in the Host header besides the listen\n"
    "                         address and localhost (repeatable)\n"
    "  --max-connections N    open connections at once; more are answered 503 (default 512)\n"
    "  --idle-timeout S       seconds a connection may wait for a request (default 15)\n"
    "  --header-timeout S     seconds a request's header may take to arrive (default 10)\n"
    "  --first-byte-timeout S seconds a new connection may take to send anything (default 5)\n"
    "  --anonymous-connections N  connections before sign-in at once (default half of\n"
    "                         --max-connections); past it the longest waiting one is closed\n"
    "  --anonymous-per-address N  of those, from one address block: 127.0.0.0/8, an IPv4\n"
    "                         /24 or an IPv6 /64 (default a quarter of --anonymous-connections)\n"
    "  --admin-phone PHONE    phone of the super administrator seeded on first start\n"
    "                         (default 13800000000)\n"
    "  --demo                 run the demo gateway and seed demo data\n"
    "  --gateway-listen HOST:PORT  the demo gateway's address (default 127.0.0.1:8732)\n"
    "  --gateway-stream-interval MS  pause between streamed reply chunks of the gateway\n"
    "                         (default 50, about 20 chunks a second; 0 to 10000)\n"
    "  --gateway-test-controls  let tests hold the gateway's streamed replies half-way\n"
    "                         (POST /test/hold on the gateway's ports; for tests only)\n"
    "  --port-pool FIRST-LAST ports for managed instances (default 18800-18899)\n"
    "  --threads N            worker threads (default 4)\n"
    "  --auth-rate N          sign-in requests per minute from one address group: all of\n"
    "                         127.0.0.0/8, an IPv4 /24, an IPv6 /64 (default 30)\n"
    "  --sign-in-failures N   wrong codes per phone within five minutes before the phone\n"
    "                         is locked for five minutes (default 10)\n"
    "  --trusted-proxy ADDR   a reverse proxy whose X-Forwarded-For (its last hop) names\n"
    "                         the caller's address for the limits above (repeatable;\n"
    "                         default none: the connection's own address counts)\n"
    "  --instance-quota N     managed instances per user (default 5)\n"
    "  --status-probe-interval S  seconds between background status probes of the\n"
    "                         instances while someone signed in within the hour (default 30)\n"
    "  --live-idle-timeout S  close a silent live-channel connection after S seconds\n"
    "                         (default 90)\n"
    "  --live-queue-limit B   drop a live-channel connection whose unsent frames exceed\n"
    "                         B bytes (default 16777216)\n"
    "  --chat-connect-timeout S  seconds a group member's model call may take to\n"
    "                         connect (default 10)\n"
    "  --chat-idle-timeout S  seconds a member's reply may go without a new piece\n"
    "                         (default 60)\n"
    "  --chat-total-timeout S seconds one member's whole reply may take (default 300)\n"
    "  --chat-reply-limit B   bytes of text one member's reply may have (default 262144)\n"
    "  --chat-concurrency N   members free mode asks at the same time (default 4)\n"
    "  --chat-requests-per-user N  chat requests one user may have in progress at\n"
    "                         once (default 16)\n"
    "  --proxy URL            send outgoing calls through the http:// proxy URL\n"
    "                         (default: https_proxy / http_proxy; no_proxy applies)\n"
    "  --test-clock-file F    tests only: F holds seconds added to the clock\n"
    "  --version              print the version\n"
    "  --help                 show this text\n";

// A variable that is set but empty counts as unset. With neither XDG_DATA_HOME nor HOME the path
// starts at ".", the directory the server was started in. The path is just composed here, not
// created.
std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return (fs::path(xdg) / "orvanta-platform").string();
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : ".") / ".local/share/orvanta-platform").string();
}

// Splits at the last colon, since an IPv6 host has colons of its own: "::1:8731" gives host "::1"
// and port 8731. The outputs are written after the last check, so a refused value leaves them as
// they were.
bool parse_listen(std::string_view v, std::string& host_out, unsigned short& port_out) {
  std::size_t colon = v.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string port_text(v.substr(colon + 1));
  // Five digits at most keeps std::stoi well within int; "99999" gets through here and fails the
  // range test below. Port 0 is accepted and stands for any free port.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int port = std::stoi(port_text);
  if (port > 65535) return false;
  std::string host(v.substr(0, colon));
  // Brackets around an IPv6 address are dropped, so "[::1]:8731" is stored as "::1", the form
  // make_address takes.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  // Accepts address literals and resolves no names, so "localhost:8731" is refused.
  boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  host_out = host;
  port_out = static_cast<unsigned short>(port);
  return true;
}

// Reads FIRST-LAST, both ends included; "18800-18899" gives 100 ports and equal ends give one.
// pool_first is stored before the second number is read, so after a false return the Options may
// be half changed; parse_options then drops them.
bool parse_pool(std::string_view v, Options& o) {
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view t, unsigned short& out) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end pointer must reach the end of the text, which refuses trailing characters: in
    // "1-2-3" the second part is "2-3" and reading stops at the dash. An empty part fails in
    // from_chars.
    if (ec != std::errc() || ptr != t.data() + t.size() || value == 0 || value > 65535) {
      return false;
    }
    out = static_cast<unsigned short>(value);
    return true;
  };
  return number(v.substr(0, dash), o.pool_first) && number(v.substr(dash + 1), o.pool_last) &&
         o.pool_first <= o.pool_last;
}

// A whole number from `min` to `max`.
bool parse_number(const char* v, long min, long max, long& out) {
  // Takes the null that Args::value gives when the line ends, so callers can pass its result on
  // directly.
  if (!v) return false;
  const std::string_view text(v);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars skips no spaces and takes no plus sign, and the pointer test refuses trailing
  // characters such as in "30s". A number out of bounds has already been written to out by now, so
  // out means something just when the result is true.
  return ec == std::errc() && ptr == text.data() + text.size() && out >= min && out <= max;
}

// Options that take a whole number within bounds.
struct CountOption {
  std::string_view name;
  int min, max;
  // A pointer to member names the field to fill, so a row in the table below is enough to parse
  // another int option.
  int Options::*field;
};

// Bounds are inclusive. limit_option looks options up here and builds its refusal from min and
// max; a new row needs an int field in Options and its line in kUsage.
constexpr CountOption kCountOptions[] = {
    {"--threads", 1, 64, &Options::threads},
    {"--auth-rate", 1, 100000, &Options::auth_rate},
    {"--sign-in-failures", 1, 1000, &Options::sign_in_failures},
    {"--instance-quota", 1, 10000, &Options::instance_quota},
    {"--status-probe-interval", 1, 86400, &Options::status_probe_interval},
    {"--live-idle-timeout", 1, 86400, &Options::live_idle_seconds},
    {"--chat-connect-timeout", 1, 600, &Options::chat_connect_timeout},
    {"--chat-idle-timeout", 1, 3600, &Options::chat_idle_timeout},
    {"--chat-total-timeout", 1, 86400, &Options::chat_total_timeout},
    {"--chat-reply-limit", 16, 64 * 1024 * 1024, &Options::chat_reply_limit},
    {"--chat-concurrency", 1, 64, &Options::chat_concurrency},
    {"--chat-requests-per-user", 1, 4096, &Options::chat_requests_per_user},
};

// The pointer leads into the constant table, so it stays valid; nullptr means that the option
// isn't one of these.
const CountOption* count_option(std::string_view name) {
  for (const auto& k : kCountOptions)
    if (k.name == name) return &k;
  return nullptr;
}

// Reads into a local long first, so out keeps its default when the value is refused. The cast
// loses nothing because both bounds are ints.
bool parse_count(const char* v, const CountOption& k, int& out) {
  long n = 0;
  if (!parse_number(v, k.min, k.max, n)) return false;
  out = static_cast<int>(n);
  return true;
}

// Eleven ASCII digits starting with 1, as in 13800000000; spaces, dashes and a country prefix are
// refused. The length is tested first, so p[0] exists.
bool is_phone(std::string_view p) {
  return p.size() == 11 && p[0] == '1' && p.find_first_not_of("0123456789") == std::string::npos;
}

// A refused option value: its message is printed above the usage text.
struct UsageError {
  std::string message;
};

// The arguments left to read.
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // The index starts at 0, the program name, so the first call moves on to the first real
  // argument. arg may be read just after next has returned true.
  bool next() { return ++i_ < argc_; }
  std::string_view arg() const { return argv_[i_]; }
  // The value after the option, taken; nullptr when the line ends.
  const char* value() { return i_ + 1 < argc_ ? argv_[++i_] : nullptr; }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
};

// The listener, gateway and data options; false for another option.
bool place_option(std::string_view arg, Args& args, Options& o) {
  if (arg == "--demo") {
    o.demo = true;
  } else if (arg == "--listen") {
    const char* v = args.value();
    if (!v || !parse_listen(v, o.host, o.port)) throw UsageError{"--listen needs HOST:PORT"};
  } else if (arg == "--gateway-listen") {
    const char* v = args.value();
    if (!v || !parse_listen(v, o.gateway_host, o.gateway_port)) {
      throw UsageError{"--gateway-listen needs HOST:PORT"};
    }
  } else if (arg == "--gateway-test-controls") {
    o.gateway_test_controls = true;
  } else if (arg == "--gateway-stream-interval") {
    const char* v = args.value();
    // -1 stands for a missing or malformed value, so the range test below refuses these cases too.
    // from_chars would leave 12 for "12x", hence the reset. 0 is a valid pause.
    int ms = -1;
    if (v) {
      const std::string_view text(v);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || end != text.data() + text.size()) ms = -1;
    }
    if (ms < 0 || ms > 10000)
      throw UsageError{"--gateway-stream-interval needs milliseconds from 0 to 10000"};
    o.gateway_stream_interval_ms = ms;
  } else if (arg == "--port-pool") {
    const char* v = args.value();
    if (!v || !parse_pool(v, o)) throw UsageError{"--port-pool needs FIRST-LAST"};
  } else if (arg == "--data") {
    const char* v = args.value();
    if (!v || !*v) throw UsageError{"--data needs a directory"};
    o.data_dir = v;
  } else if (arg == "--test-clock-file") {
    const char* v = args.value();
    if (!v || !*v) throw UsageError{"--test-clock-file needs a file"};
    o.test_clock_file = v;
  } else {
    return false;
  }
  return true;
}

// Whom the server answers: origins, host names, proxies and the administrator's
// phone; false for another option.
bool peer_option(std::string_view arg, Args& args, Options& o) {
  if (arg == "--allow-origin") {
    const char* v = args.value();
    if (!v || !*v) throw UsageError{"--allow-origin needs an origin"};
    // Adds to the default origins instead of replacing them. Repeating an option that fills a
    // single field makes the last value win.
    o.allowed_origins.emplace_back(v);
  } else if (arg == "--interface-origin") {
    const char* v = args.value();
    const std::string_view origin = v ? v : "";
    if (!(origin.starts_with("http://") || origin.starts_with("https://")) ||
        origin.find_first_of("/?#", origin.find("//") + 2) != std::string_view::npos ||
        origin.find_first_of(" \r\n") != std::string_view::npos)
      throw UsageError{"--interface-origin needs an origin such as http://127.0.0.1:8730"};
    // v can't be null here, because the text had to start with a scheme.
    o.interface_origin = v;
  } else if (arg == "--allow-host") {
    const char* v = args.value();
    if (!v || !*v) throw UsageError{"--allow-host needs a host name"};
    o.allowed_hosts.emplace_back(v);
  } else if (arg == "--trusted-proxy") {
    const char* v = args.value();
    boost::system::error_code ec;
    // Parsed just to check it; the list keeps the address as it was typed. Without a value nothing
    // is parsed, and the !v test below refuses it.
    if (v) boost::asio::ip::make_address(v, ec);
    if (!v || ec) throw UsageError{"--trusted-proxy needs an IP address"};
    o.trusted_proxies.emplace_back(v);
  } else if (arg == "--proxy") {
    const char* v = args.value();
    // An empty value passes without being parsed and equals the field's default, which leaves the
    // choice to the environment's proxy variables.
    if (!v || (*v && !outbound::parse_proxy(v))) {
      throw UsageError{"--proxy needs a URL such as http://proxy.example:3128"};
    }
    o.proxy = v;
  } else if (arg == "--admin-phone") {
    const char* v = args.value();
    if (!v || !is_phone(v)) throw UsageError{"--admin-phone needs an 11-digit mobile number"};
    o.admin_phone = v;
  } else {
    return false;
  }
  return true;
}

// A whole number from `min` to `max` after the option, or the refusal
// "<option> needs <what> from <min> to <max>".
long bounded_value(std::string_view arg, Args& args, long min, long max, std::string_view what) {
  // Takes the option's value from args itself, so a caller must not read it beforehand. For
  // "--idle-timeout 0" the message is "--idle-timeout needs a number of seconds from 1 to 3600".
  long n = 0;
  if (!parse_number(args.value(), min, max, n)) {
    throw UsageError{std::string(arg) + " needs " + std::string(what) + " from " +
                     std::to_string(min) + " to " + std::to_string(max)};
  }
  return n;
}

// Connection limits, counts and sizes; false for another option.
bool limit_option(std::string_view arg, Args& args, Options& o) {
  auto& limits = o.limits;
  if (arg == "--max-connections") {
    limits.max_connections =
        static_cast<std::size_t>(bounded_value(arg, args, 1, 100000, "a number"));
  } else if (arg == "--anonymous-connections" || arg == "--anonymous-per-address") {
    (arg == "--anonymous-connections" ? limits.anonymous_connections
                                      : limits.anonymous_per_address) =
        static_cast<std::size_t>(bounded_value(arg, args, 1, 100000, "a number"));
  } else if (arg == "--idle-timeout" || arg == "--header-timeout" ||
             arg == "--first-byte-timeout") {
    // The three timeouts share one range, so the value is read once and the nested conditional
    // then picks the field to assign.
    const auto seconds =
        std::chrono::seconds(bounded_value(arg, args, 1, 3600, "a number of seconds"));
    (arg == "--idle-timeout"     ? limits.idle_timeout
     : arg == "--header-timeout" ? limits.header_timeout
                                 : limits.first_byte_timeout) = seconds;
  } else if (const CountOption* k = count_option(arg)) {
    // o.*(k->field) is the Options member named by the table row; for "--threads 8" that is
    // o.threads.
    if (!parse_count(args.value(), *k, o.*(k->field))) {
      throw UsageError{std::string(arg) + " needs a number from " + std::to_string(k->min) +
                       " to " + std::to_string(k->max)};
    }
  } else if (arg == "--live-queue-limit") {
    o.live_queue_limit =
        static_cast<std::size_t>(bounded_value(arg, args, 1024, 1L << 32, "bytes"));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The arguments are handled strictly from left to right: "--help --threads 0" prints the help with
// exit code 0, while "--threads 0 --help" is refused with 2 before --help is read.
std::optional<Options> parse_options(int argc, char** argv, std::ostream& out, std::ostream& err,
                                     int& exit_code) {
  Options o;
  exit_code = 0;
  try {
    for (Args args(argc, argv); args.next();) {
      const auto arg = args.arg();
      if (arg == "--help" || arg == "-h") {
        // Requested text goes to out and leaves exit_code at 0; a refusal goes to err.
        out << kUsage;
        return std::nullopt;
      }
      if (arg == "--version") {
        out << build::kProductName << " " << build::kVersion << "\n";
        return std::nullopt;
      }
      // The && chain stops at the first function that knows the option. An argument that none of
      // them takes is refused, including a stray word that isn't an option.
      if (!place_option(arg, args, o) && !peer_option(arg, args, o) &&
          !limit_option(arg, args, o)) {
        throw UsageError{"unknown option " + std::string(arg)};
      }
    }
  } catch (const UsageError& e) {
    err << "orvanta-platform: " << e.message << "\n" << kUsage;
    exit_code = 2;
    return std::nullopt;
  }
  // Done after the loop, so the environment is consulted just when --data wasn't given;
  // place_option refuses an empty --data, so empty here means absent.
  if (o.data_dir.empty()) o.data_dir = default_data_dir();
  return o;
}

}  // namespace orvanta

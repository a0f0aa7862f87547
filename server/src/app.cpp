#include "app.h"

#include <orvanta/build_config.h>

#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <thread>

#include "files/files.h"
#include "instance_chat/instance_chat.h"
#include "storage/private_files.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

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
    "  --test-clock-file F    tests only: F holds seconds added to the clock\n"
    "  --version              print the version\n"
    "  --help                 show this text\n";

std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return (fs::path(xdg) / "orvanta-platform").string();
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : ".") / ".local/share/orvanta-platform").string();
}

bool parse_listen(std::string_view v, std::string& host_out, unsigned short& port_out) {
  std::size_t colon = v.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string port_text(v.substr(colon + 1));
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int port = std::stoi(port_text);
  if (port > 65535) return false;
  std::string host(v.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  host_out = host;
  port_out = static_cast<unsigned short>(port);
  return true;
}

bool parse_pool(std::string_view v, Options& o) {
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view t, unsigned short& out) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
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
  if (!v) return false;
  const std::string_view text(v);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= min && out <= max;
}

// Options that take a whole number within bounds.
struct CountOption {
  std::string_view name;
  int min, max;
  int Options::*field;
};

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
};

const CountOption* count_option(std::string_view name) {
  for (const auto& k : kCountOptions)
    if (k.name == name) return &k;
  return nullptr;
}

bool parse_count(const char* v, const CountOption& k, int& out) {
  long n = 0;
  if (!parse_number(v, k.min, k.max, n)) return false;
  out = static_cast<int>(n);
  return true;
}

bool is_phone(std::string_view p) {
  return p.size() == 11 && p[0] == '1' && p.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::ostream& out, std::ostream& err,
                                     int& exit_code) {
  Options o;
  exit_code = 0;
  auto fail = [&](const std::string& msg) -> std::optional<Options> {
    err << "orvanta-platform: " << msg << "\n" << kUsage;
    exit_code = 2;
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return std::nullopt;
    } else if (arg == "--version") {
      out << build::kProductName << " " << build::kVersion << "\n";
      return std::nullopt;
    } else if (arg == "--demo") {
      o.demo = true;
    } else if (arg == "--listen") {
      const char* v = value();
      if (!v || !parse_listen(v, o.host, o.port)) return fail("--listen needs HOST:PORT");
    } else if (arg == "--gateway-listen") {
      const char* v = value();
      if (!v || !parse_listen(v, o.gateway_host, o.gateway_port)) {
        return fail("--gateway-listen needs HOST:PORT");
      }
    } else if (arg == "--gateway-test-controls") {
      o.gateway_test_controls = true;
    } else if (arg == "--gateway-stream-interval") {
      const char* v = value();
      int ms = -1;
      if (v) {
        const std::string_view text(v);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
        if (ec != std::errc() || end != text.data() + text.size()) ms = -1;
      }
      if (ms < 0 || ms > 10000)
        return fail("--gateway-stream-interval needs milliseconds from 0 to 10000");
      o.gateway_stream_interval_ms = ms;
    } else if (arg == "--port-pool") {
      const char* v = value();
      if (!v || !parse_pool(v, o)) return fail("--port-pool needs FIRST-LAST");
    } else if (arg == "--data") {
      const char* v = value();
      if (!v || !*v) return fail("--data needs a directory");
      o.data_dir = v;
    } else if (arg == "--allow-origin") {
      const char* v = value();
      if (!v || !*v) return fail("--allow-origin needs an origin");
      o.allowed_origins.emplace_back(v);
    } else if (arg == "--interface-origin") {
      const char* v = value();
      const std::string_view origin = v ? v : "";
      if (!(origin.starts_with("http://") || origin.starts_with("https://")) ||
          origin.find_first_of("/?#", origin.find("//") + 2) != std::string_view::npos ||
          origin.find_first_of(" \r\n") != std::string_view::npos)
        return fail("--interface-origin needs an origin such as http://127.0.0.1:8730");
      o.interface_origin = v;
    } else if (arg == "--allow-host") {
      const char* v = value();
      if (!v || !*v) return fail("--allow-host needs a host name");
      o.allowed_hosts.emplace_back(v);
    } else if (arg == "--trusted-proxy") {
      const char* v = value();
      boost::system::error_code ec;
      if (v) boost::asio::ip::make_address(v, ec);
      if (!v || ec) return fail("--trusted-proxy needs an IP address");
      o.trusted_proxies.emplace_back(v);
    } else if (arg == "--max-connections") {
      long n = 0;
      if (!parse_number(value(), 1, 100000, n)) {
        return fail("--max-connections needs a number from 1 to 100000");
      }
      o.limits.max_connections = static_cast<std::size_t>(n);
    } else if (arg == "--anonymous-connections" || arg == "--anonymous-per-address") {
      long n = 0;
      if (!parse_number(value(), 1, 100000, n)) {
        return fail(std::string(arg) + " needs a number from 1 to 100000");
      }
      (arg == "--anonymous-connections" ? o.limits.anonymous_connections
                                        : o.limits.anonymous_per_address) =
          static_cast<std::size_t>(n);
    } else if (arg == "--idle-timeout" || arg == "--header-timeout" ||
               arg == "--first-byte-timeout") {
      long n = 0;
      if (!parse_number(value(), 1, 3600, n)) {
        return fail(std::string(arg) + " needs a number of seconds from 1 to 3600");
      }
      (arg == "--idle-timeout"     ? o.limits.idle_timeout
       : arg == "--header-timeout" ? o.limits.header_timeout
                                   : o.limits.first_byte_timeout) = std::chrono::seconds(n);
    } else if (arg == "--admin-phone") {
      const char* v = value();
      if (!v || !is_phone(v)) return fail("--admin-phone needs an 11-digit mobile number");
      o.admin_phone = v;
    } else if (const CountOption* k = count_option(arg)) {
      if (!parse_count(value(), *k, o.*(k->field))) {
        return fail(std::string(arg) + " needs a number from " + std::to_string(k->min) + " to " +
                    std::to_string(k->max));
      }
    } else if (arg == "--live-queue-limit") {
      long n = 0;
      if (!parse_number(value(), 1024, 1L << 32, n)) {
        return fail("--live-queue-limit needs bytes from 1024 to 4294967296");
      }
      o.live_queue_limit = static_cast<std::size_t>(n);
    } else if (arg == "--test-clock-file") {
      const char* v = value();
      if (!v || !*v) return fail("--test-clock-file needs a file");
      o.test_clock_file = v;
    } else {
      return fail("unknown option " + std::string(arg));
    }
  }
  if (o.data_dir.empty()) o.data_dir = default_data_dir();
  return o;
}

namespace {

std::string prepare_data_dir(const std::string& dir) {
  storage::secure_data_dir(dir);
  const auto db = fs::path(dir) / "platform.db";
  // SQLite gives its -wal, -shm and -journal files the database's mode.
  storage::create_private_file(db);
  return db.string();
}

}  // namespace

App::App(Options opts)
    : options(std::move(opts)),
      data_lock(options.data_dir),
      clock(options.test_clock_file),
      db(prepare_data_dir(options.data_dir)),
      sessions(db, clock),
      io_(std::make_unique<boost::asio::io_context>(options.threads)) {
  auth::install_user_schema(db);
  router.set_authenticator([this](std::string_view token) { return sessions.resolve(token); });
}

namespace {

// Runs the io_context on this thread until it stops. A handler that throws
// (a storage failure in a timer or a posted task) is logged; the server and
// every other task go on.
void serve_io(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "orvanta-platform: a background task failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "orvanta-platform: a background task failed" << std::endl;
    }
  }
}

// Runs the stop callbacks once. Cancellations they ask for complete here, so
// nothing they hold outlives the io_context.
void run_stop_callbacks(App& app) {
  auto callbacks = std::move(app.on_stop);
  app.on_stop.clear();
  for (auto& f : callbacks) f();
  app.io().restart();
  app.io().poll();
}

}  // namespace

App::~App() {
  server_.reset();
  stop_timer_.reset();
  // Stop callbacks let go of timers and calls of the io_context, so they run
  // while it exists, also for an application that never ran.
  run_stop_callbacks(*this);
  // Start-up callbacks may hold timers of the io_context too.
  on_started.clear();
  io_.reset();
}

void App::seed_super_admin() {
  bool created = false;
  super_admin_id_ = db.transaction([&](db::Connection& c) {
    if (auto existing = auth::find_user_by_username(c, "super_admin")) return existing->id;
    auth::NewUser u;
    u.username = "super_admin";
    u.phone = options.admin_phone;
    u.nickname = "超级管理员";
    u.role = "super_admin";
    // The phone may already belong to an ordinary account; the administrator
    // then signs in with it after a role change instead of taking it over.
    if (auth::find_user_by_phone(c, options.admin_phone)) u.phone.reset();
    created = true;
    return auth::insert_user(c, u, clock).id;
  });
  std::string phone = db.run([&](db::Connection& c) {
    auto u = auth::find_user(c, super_admin_id_);
    return u && u->phone ? *u->phone : std::string("-");
  });
  std::cout << (created ? "super administrator created: " : "super administrator: ")
            << "super_admin, phone " << phone << std::endl;
}

int App::run() {
  seed_super_admin();
  install_modules(*this);

  http::ServerConfig cfg;
  cfg.allowed_origins = options.allowed_origins;
  cfg.allowed_hosts = options.allowed_hosts;
  cfg.limits = options.limits;
  cfg.body_limit_for = [fallback = cfg.body_limit](std::string_view target) {
    if (auto files = files::body_limit(target)) return *files;
    return request_body_limit(target, fallback);  // pasted images travel in chat bodies
  };
  cfg.spool_dir_for = [dir = options.data_dir](std::string_view target) {
    return files::spool_dir_for(dir, target);  // uploads go to disk as they arrive
  };
  cfg.signed_in = [this](std::string_view token) {
    try {
      return sessions.resolve(token).has_value();
    } catch (const std::exception&) {
      return false;  // the router answers the request itself
    }
  };
  cfg.upgrade_path = "/ws";
  cfg.upgrade = [this](boost::asio::ip::tcp::socket socket, live::Hub::UpgradeRequest request,
                       http::ConnectionSlot slot) {
    live.accept(std::move(socket), std::move(request), std::move(slot));
  };
  server_ = std::make_unique<http::HttpServer>(
      *io_, cfg, [this](http::Responder res) { router.handle(std::move(res)); });
  boost::asio::ip::tcp::endpoint ep;
  try {
    ep = server_->listen(options.host, options.port);
  } catch (const std::exception& e) {
    std::cerr << "orvanta-platform: cannot listen on " << options.host << ':' << options.port
              << ": " << e.what() << std::endl;
    return 1;
  }

  boost::asio::signal_set signals(*io_, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });

  for (auto& f : on_started) f();
  std::string host =
      ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
  std::cout << "orvanta-platform listening on http://" << host << ':' << ep.port() << std::endl;

  std::vector<std::thread> pool;
  for (int i = 1; i < options.threads; ++i) pool.emplace_back([this] { serve_io(*io_); });
  serve_io(*io_);
  for (auto& t : pool) t.join();
  stop_timer_.reset();
  run_stop_callbacks(*this);
  return 0;
}

void App::stop() {
  if (stopping_.exchange(true)) return;
  if (!server_) return io_->stop();
  std::cout << "orvanta-platform stopping" << std::endl;
  server_->stop();
  server_->end_streams();
  live.close_all();
  stop_deadline_ = std::chrono::steady_clock::now() + kStopGrace;
  stop_timer_ = std::make_unique<boost::asio::steady_timer>(*io_);
  finish_stop();
}

// Ends the threads once the streams and live connections are out (their last
// bytes written, their close handshakes done), or at the deadline.
void App::finish_stop() {
  if ((server_->open_streams() == 0 && live.open() == 0) ||
      std::chrono::steady_clock::now() >= stop_deadline_) {
    return io_->stop();
  }
  stop_timer_->expires_after(std::chrono::milliseconds(20));
  stop_timer_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) finish_stop();
  });
}

}  // namespace orvanta

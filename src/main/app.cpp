/*
 * Starts the host: host_main() parses the options and then either serves the interface over HTTP
 * or opens the window. The window path first claims the per-user instance channel, and a start
 * that hands over to a running window ends there. Otherwise it builds the worker pool, the command
 * registry, the shell and the bridge, and joins them through callbacks in a ShellConfig before
 * shell->run() takes over. Several callbacks refer to locals of open_window(), which stay alive
 * until std::_Exit() ends the process.
 */
#include "main/app.h"

#include <orvanta/build_config.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "main/assets.h"
#include "main/bridge.h"
#include "main/notify.h"
#include "main/serve.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

#ifdef ORVANTA_HAVE_CONFIG_COMMANDS
#include "commands/config/config_commands.h"
#endif
#ifdef ORVANTA_HAVE_HTTP_COMMANDS
#include "commands/http/http_commands.h"
#endif

namespace orvanta {
namespace {

constexpr const char* kScheme = "orvanta";
constexpr const char* kOrigin = "orvanta://app";
constexpr const char* kDevServer = "http://localhost:5173";

void usage(std::FILE* to) {
  std::fprintf(
      to,
      "usage: orvanta [--dev] [--automation] | --serve [--port N]\n"
      "  (no option)     open the window with the embedded interface\n"
      "  --dev           open the window on the Vite server %s/\n"
      "  --automation    let a WebDriver session (WebKitWebDriver) drive the window (tests)\n"
      "  --serve         serve the interface on http://127.0.0.1:N/ (default 8730)\n"
      "  --version       print the version\n",
      kDevServer);
}

int serve(const HostVariant& variant, unsigned short port) {
  try {
    InterfaceServer server(embedded_assets(), variant.base_url, port);
    std::printf("Serving the interface on http://127.0.0.1:%u/\n", server.port());
    // Into a pipe, stdout is fully buffered, so without the flush a waiting script might not see
    // the address while run() is busy.
    std::fflush(stdout);
    server.run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal: could not serve the interface: %s\n", e.what());
    return 1;
  }
}

platform::SchemeResponse answer_scheme(const std::string& uri, const std::string& base_url) {
  ServedAsset asset = serve_asset(embedded_assets(), uri, base_url);
  platform::SchemeResponse out;
  out.ok = asset.found;
  out.error = std::move(asset.error);
  out.content_type = std::move(asset.content_type);
  out.body = std::move(asset.body);
  // serve_asset() leaves the policy empty for anything but HTML, and then no header is added.
  if (!asset.policy.empty()) out.headers.emplace_back("Content-Security-Policy", asset.policy);
  return out;
}

// The window's settings that depend on neither the bridge nor the instance channel.
platform::ShellConfig window_config(const HostVariant& variant, bool dev,
                                    const ExternalLauncher& launch) {
  platform::ShellConfig config;
  config.product_name = build::kProductName;
  config.version = build::kVersion;
  config.bundle_id = build::kBundleId;
  config.title = build::kProductName;
  config.scheme = kScheme;
  config.start_url = (dev ? std::string(kDevServer) + "/" : std::string(kOrigin) + "/index.html") +
                     variant.start_suffix;
  // Has to match the origin of start_url. Just one origin is listed, so a --dev window does not
  // trust the embedded origin, nor the other way round.
  config.trusted_origins = {dev ? kDevServer : kOrigin};
  // A web address the window will not show goes to the browser, checked as open_external is.
  config.open_externally = [launch](const std::string& address) {
    CommandResult result = open_external(boost::json::object{{"path", address}}, launch);
    if (!result.ok)
      std::fprintf(stderr, "[host] not opened externally: %s\n", result.error.c_str());
  };
  // The callback outlives this function, so it keeps its own copy of the string instead of a
  // reference to variant.
  const std::string base_url = variant.base_url;
  config.serve = [base_url](const std::string& uri) { return answer_scheme(uri, base_url); };
  return config;
}

int open_window(const HostVariant& variant, bool dev, bool automation) {
  // One window per user: a later start brings the running one to the front.
  auto instance = platform::InstanceChannel::claim(platform::instance_directory(build::kBundleId));
  if (instance.claim == platform::InstanceChannel::Claim::handed_over) {
    std::printf("%s is already running: its window was brought to the front\n",
                build::kProductName);
    return 0;
  }
  if (instance.claim == platform::InstanceChannel::Claim::failed) {
    // A failed claim is not fatal: the window still opens, and the instance callbacks further down
    // are set only if there is a channel.
    std::fprintf(stderr, "[host] a second start will open another window: %s\n",
                 instance.error.c_str());
  }
  WorkerPool pool;
  CommandRegistry registry(pool);
#ifdef ORVANTA_HAVE_CONFIG_COMMANDS
  register_config_commands(registry);
#endif
#ifdef ORVANTA_HAVE_HTTP_COMMANDS
  register_http_commands(registry);
#endif
  if (variant.add_commands) variant.add_commands(registry);

  auto shell = platform::make_shell();
  Bridge bridge(registry);
  // The fallback holds shell by reference and so relies on it living as long as the window. A
  // launcher in the variant replaces it both for the page's command and for addresses the window
  // hands out.
  ExternalLauncher launch = variant.launcher.value_or(
      [&shell](const std::string& address, const std::optional<std::string>& with) {
        return shell->open_external(address, with);
      });
  bridge.add_shell_command("open_external", [launch](const boost::json::object& args) {
    return open_external(args, launch);
  });
  bridge.add_shell_command("notify", [&shell](const boost::json::object& args) {
    return notify(args, [&shell](const platform::Notification& n) { return shell->notify(n); });
  });

  platform::ShellConfig config = window_config(variant, dev, launch);
  config.on_ipc = [&bridge](std::string message, std::function<void(std::string)> reply) {
    bridge.handle(message, std::move(reply));
  };
  config.route_script = [](const std::string& route) { return open_route_script(route); };
  config.user_scripts = {bridge_script(config.ipc_handler), link_click_script()};
  config.developer_tools = dev;
  config.automation = automation;
  if (instance.channel) {
    config.instance_fd = instance.channel->fd();
    config.on_instance_request = [&instance] { return instance.channel->take_requests(); };
  }
  // ORVANTA_REPORT_PAGE=1 reports what the page shows; =title only its title.
  const char* report = std::getenv("ORVANTA_REPORT_PAGE");
  config.report_page = report && std::strcmp(report, "1") == 0;
  config.report_titles = report && std::strcmp(report, "title") == 0;

  int status;
  try {
    // An exception becomes status 1 here, so a failed start still reaches the flush and _Exit()
    // below instead of unwinding through the pool.
    status = shell->run(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal: %s could not be run: %s\n", build::kProductName, e.what());
    status = 1;
  }
  // Commands still running on the pool are abandoned, as the window is gone.
  std::fflush(nullptr);
  // A normal return would destroy the pool while commands may still be running. _Exit() skips
  // destructors, but also the flushing of stdio buffers, which is why fflush() comes first.
  std::_Exit(status);
}

}  // namespace

// Returns 2 for a command line it cannot accept. --version and --help answer at once, without
// looking at later arguments.
int host_main(int argc, char** argv, const HostVariant& variant) {
  bool serve_mode = false, dev = false, automation = false;
  // Wide enough to hold a value that is out of range: 70000 is refused below, where an unsigned
  // short would have wrapped it to 4464.
  unsigned long port = 8730;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve_mode = true;
    } else if (arg == "--dev") {
      dev = true;
    } else if (arg == "--automation") {
      automation = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      // The first test catches trailing text such as "80x"; "-1" wraps to a huge value and fails
      // the second.
      if (*end != '\0' || port > 65535) {
        std::fprintf(stderr, "orvanta: --port needs a number from 0 to 65535\n");
        return 2;
      }
    } else if (arg == "--version") {
      std::printf("%s %s\n", build::kProductName, build::kVersion);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      // A --port with no value after it also ends up here, since its branch requires a further
      // argument.
      std::fprintf(stderr, "orvanta: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  // Checked after the loop, so the order of the options does not matter.
  if (serve_mode && (dev || automation)) {
    std::fprintf(stderr,
                 "orvanta: --serve opens no window: it takes neither --dev nor --automation\n");
    return 2;
  }
  if (serve_mode) return serve(variant, static_cast<unsigned short>(port));
  return open_window(variant, dev, automation);
}

}  // namespace orvanta

// The desktop shell as the host sees it: one window with a webview, a custom
// scheme serving the embedded interface, the IPC bridge channel and the opener
// of external addresses. The GTK/WebKitGTK implementation lives in gtk/; another
// desktop (macOS) provides its own make_shell().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::platform {

// An answer of the custom scheme.
struct SchemeResponse {
  bool ok = false;
  std::string content_type;  // full header value, e.g. "text/html; charset=utf-8"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // when !ok
};

// A desktop notification. Clicking it brings the window forward and hands
// `route` to the page (ShellConfig::route_script).
struct Notification {
  std::string title;
  std::string body;
  std::string route;
};

// Receives one bridge message (JSON text); `reply` may be called from any thread.
using IpcHandler = std::function<void(std::string message, std::function<void(std::string)> reply)>;

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string bundle_id;  // names the website data directory
  std::string title;
  int width = 1400;
  int height = 900;
  int min_width = 800;
  int min_height = 600;

  std::string scheme;     // custom scheme, e.g. "orvanta"
  std::string start_url;  // e.g. "orvanta://app/index.html"
  // The application's own origins ("orvanta://app"): only their top frame may
  // use the bridge, and the window never navigates anywhere else.
  std::vector<std::string> trusted_origins;
  // A refused navigation to an http(s) address goes here (to be checked and
  // handed to the desktop like open_external).
  std::function<void(const std::string& address)> open_externally;
  std::function<SchemeResponse(const std::string& uri)> serve;
  std::string ipc_handler = "orvanta";
  IpcHandler on_ipc;
  std::vector<std::string> user_scripts;  // added to every page, at document start

  // Later starts of the program (see single_instance.h): when `instance_fd` is
  // readable and `on_instance_request` returns true, the window is brought to
  // the front. The bundle id also names the window's application id and icon.
  int instance_fd = -1;
  std::function<bool()> on_instance_request;

  // The script that makes the page open a route (a clicked notification).
  std::function<std::string(const std::string& route)> route_script;

  bool developer_tools = false;
  // Test aid: a WebDriver session (WebKitWebDriver) may drive this window. The
  // window stays the application's own: same scheme, policy, bridge and rules.
  bool automation = false;
  // Test and benchmark aids: print the page's title changes on stdout, and with
  // report_page also the lines that the page passes to window.__orvantaReport
  // (plus policy violations, page errors and the visible text).
  bool report_titles = false;
  bool report_page = false;
};

class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Builds the window and runs the event loop until the window closes. Returns
  // the exit status; throws ShellError when the shell cannot be built.
  virtual int run(const ShellConfig& config) = 0;
  // Hands an address to the desktop's default handler or to the program `with`.
  // Returns the error text on failure.
  virtual std::optional<std::string> open_external(const std::string& address,
                                                   const std::optional<std::string>& with) = 0;
  // Shows a desktop notification, on the window thread while run() runs. False
  // when the desktop offers none (no session bus): nothing is shown.
  virtual bool notify(const Notification& notification) = 0;
};

std::unique_ptr<Shell> make_shell();

// The script that forwards policy violations and page errors to the report channel.
std::string page_report_script();

}  // namespace orvanta::platform

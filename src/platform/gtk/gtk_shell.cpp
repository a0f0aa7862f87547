// The shell on GTK3 + WebKitGTK 4.1.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gtk/desktop.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/menu.h"
#include "platform/gtk/notifications.h"
#include "platform/page_policy.h"
#include "platform/private_dir.h"
#include "platform/shell.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

// Flushes after each line, so a program reading stdout through a pipe gets a report at once
// instead of when the buffer fills.
void print_report(const std::string& text) {
  std::fprintf(stdout, "[page] %s\n", text.c_str());
  std::fflush(stdout);
}

// 128 random bits as hex: the key that marks the top frame's bridge messages.
std::string random_key() {
  unsigned char bytes[16];
  // A failed or short read throws rather than returning a weaker key. The exception passes through
  // make_content and ends run before the window exists.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    throw ShellError("no random source for the bridge key");
  }
  std::string key;
  for (unsigned char b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High nibble first, two digits per byte: 0xA7 gives "a7", so 16 bytes make a 32-character
    // key.
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// WebKitGTK does not say which frame posted a script message. This script runs
// in the top frame only, before the page's own: it makes that frame's messages
// carry the key. Other frames have their own handler object and no key.
std::string frame_key_script(const std::string& handler, const std::string& key) {
  // Both strings are pasted into JavaScript literals without escaping. The key is hex and needs
  // none; the handler name must contain no quote or backslash. The original postMessage is bound
  // before it is replaced, since a wrapper that looked it up by name would call itself. String()
  // turns the message into text before the key goes in front, so a page has to post strings: a
  // plain object would arrive as "[object Object]". The property is locked so that page code
  // cannot put another function in its place.
  return "(() => {\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const handler = handlers && handlers[\"" +
         handler +
         "\"];\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const key = \"" +
         key +
         "\";\n"
         "  Object.defineProperty(handler, 'postMessage', {\n"
         "    value: (message) => post(key + String(message)),\n"
         "    writable: false,\n"
         "    configurable: false,\n"
         "  });\n"
         "})();\n";
}

// The two null lists set no address filter, so the script runs in the top frame of any page the
// view loads. The manager keeps its own reference, which is why the local one is dropped here.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// One window with one web view, driven by run(), which blocks in the GTK main loop. The static
// methods are C callbacks that get the object back through their gpointer argument, so the shell
// must stay at the same address and alive while the loop runs.
class GtkShell final : public Shell {
 public:
  int run(const ShellConfig& config) override;
  std::optional<std::string> open_external(const std::string& address,
                                           const std::optional<std::string>& with) override;
  bool notify(const Notification& notification) override;

 private:
  WebKitWebContext* make_context();
  WebKitUserContentManager* make_content();
  void make_view(WebKitWebContext* context);
  void make_window();
  static void open_route(const std::string& route, gpointer self);
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer self);
  static void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer);
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean give_icon(gpointer self);
  static void on_load_failed_message(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer);
  static gboolean on_instance_request(gint, GIOCondition, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  // Borrowed from the caller of run(), not copied: the callbacks read it, so it must outlive the
  // loop.
  const ShellConfig* config_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Set by make_window and cleared once the main loop has ended; open_route takes null to mean
  // that there is no window to raise.
  GtkWidget* window_ = nullptr;
  // The key that make_content built into the injected script. on_ipc compares against this copy,
  // so changing one without the other would shut the page out of the bridge.
  std::string frame_key_;
  // A member rather than a local of make_window, because the menu's signal handlers keep its
  // address.
  MenuTarget menu_target_;
  std::unique_ptr<DesktopNotices> notices_;
  bool icon_set_ = false;
  // What run() returns: 0 unless the web process ended, which sets it to 1.
  int status_ = 0;
};

// Answers a request for the application's own scheme from config.serve. Each path finishes the
// request exactly once, with an error or with a full response.
void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  const ShellConfig& config = *static_cast<GtkShell*>(self)->config_;
  SchemeResponse answer;
  try {
    answer = config.serve(webkit_uri_scheme_request_get_uri(request));
  } catch (const std::exception& e) {
    answer.ok = false;
    answer.error = e.what();
  }
  if (!answer.ok) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes points into that string without copying it and deletes it when the last
  // reference goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The response property takes the bare type, while the Content-Type header below keeps the
  // parameters: "text/html; charset=utf-8" gives "text/html" here. Without a semicolon, find
  // returns npos and substr keeps the whole string.
  std::string mime = answer.content_type.substr(0, answer.content_type.find(';'));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here, unlike the three
  // objects released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Keeps a page's call open between on_ipc and its answer. It holds one reference on the reply and
// one on the context, both released by the idle callback that deletes it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;
};

// Checks that a message comes from the top frame of one of the application's own pages, then
// passes it to config.on_ipc. The reply may be sent long after this returns; TRUE tells WebKit
// that it is being handled here.
gboolean GtkShell::on_ipc(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  gchar* text = jsc_value_to_string(value);
  const std::string posted = text ? text : "";
  g_free(text);
  const KeyedMessage keyed = split_frame_key(posted, shell->frame_key_);
  // This is the address of the view's main page, not of the frame that posted. Alone it would also
  // admit a foreign frame embedded in an own page; the key closes that gap. It is null before
  // anything has loaded and then counts as an empty address.
  const char* page = webkit_web_view_get_uri(shell->view_);
  if (!may_use_bridge(page ? page : "", keyed.keyed, shell->config_->trusted_origins)) {
    webkit_script_message_reply_return_error_message(reply, "IPC is not available to this page");
    return TRUE;
  }
  // keyed.body is only a view into the posted text, which is gone when this function returns, so
  // the message gets its own copy.
  std::string message(keyed.body);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   {}};
  // Answers come from worker threads; they are handed to the page on the window thread.
  shell->config_->on_ipc(std::move(message), [pending](std::string answer) {
    pending->answer = std::move(answer);
    // g_idle_add_full may be called from any thread and runs the callback in the main loop, where
    // the JSC and WebKit objects have to be used. The default priority puts answers ahead of
    // ordinary idle work.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<PendingReply*>(data);
          JSCValue* result = jsc_value_new_string(p->context, p->answer.c_str());
          webkit_script_message_reply_return_value(p->reply, result);
          g_object_unref(result);
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pending, nullptr);
  });
  return TRUE;
}

// Receives what the page posts to the report channel, which make_content opens only when
// report_page is set.
void GtkShell::on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  print_report(text ? text : "");
  g_free(text);
}

void GtkShell::on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  // The title is null until the page has one and is then printed as empty: "[page] title: ".
  print_report(std::string("title: ") + (title ? title : ""));
}

// A WebDriver session asks for a browsing context: it gets the window's own view.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session gets the existing view instead of a new one. WebKit accepts only a view created
  // with is-controlled-by-automation, which make_view sets from the same config flag that lets
  // sessions start.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     return static_cast<GtkShell*>(p)->view_;
                   }),
                   shell);
  log_line("automation: a WebDriver session drives the window");
}

void GtkShell::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
  std::fprintf(stderr, "fatal: the web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  // The status is set before the loop is told to quit, because run() returns it as soon as
  // gtk_main ends.
  static_cast<GtkShell*>(self)->status_ = 1;
  gtk_main_quit();
}

// The icon theme is loaded once the first load has ended, in success or failure,
// or a few seconds after the window shows if it never does: not before the
// first paint, which it would delay by tens of milliseconds.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // WebKit reports FINISHED after a failed load too. Later loads queue this again, and give_icon
  // then does nothing.
  if (event == WEBKIT_LOAD_FINISHED) g_idle_add_full(G_PRIORITY_LOW, give_icon, self, nullptr);
}

// Reached from both the idle callback and the three-second timer, in either order. The flag makes
// the second arrival a no-op, and returning G_SOURCE_REMOVE makes each source fire once.
gboolean GtkShell::give_icon(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->icon_set_) {
    shell->icon_set_ = true;
    set_window_icon(GTK_WINDOW(shell->window_), shell->config_->bundle_id);
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::on_load_failed_message(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer) {
  log_line(std::string("page failed to load: ") + uri + ": " + error->message);
}

gboolean GtkShell::on_instance_request(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // GLib calls this again as long as the descriptor is readable, so the config's callback has to
  // consume what arrived. The window is raised only when it returns true.
  if (shell->config_->on_instance_request()) {
    log_line("another start asked for the window: brought to the front");
    gtk_window_present_with_time(GTK_WINDOW(shell->window_), GDK_CURRENT_TIME);
  }
  return G_SOURCE_CONTINUE;
}

// The window stays on the application: other addresses are refused, web
// addresses are offered to the desktop instead.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves the decision to WebKit's default handling. New-window and response decisions take
  // this way out, as do allowed navigations below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const ShellConfig& config = *static_cast<GtkShell*>(self)->config_;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const Navigation verdict = judge_navigation(target, config.trusted_origins);
  if (verdict == Navigation::allow) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only the origin is logged: the rest of an address may carry a credential.
  const std::string origin = origin_of(target);
  // An address without an origin is logged by its scheme alone: a "mailto:" link appears as
  // "mailto", without the recipient.
  log_line("navigation refused: " + (origin.empty() ? target.substr(0, target.find(':')) : origin));
  // The navigation has already been refused, so a missing open_externally function just means that
  // nothing opens.
  if (verdict == Navigation::open_externally && config.open_externally) {
    config.open_externally(target);
  }
  return TRUE;
}

// GTK before anything else, with the names the desktop knows the program by.
void start_gtk(const ShellConfig& config) {
  prepare_environment();
  // The application id (Wayland app_id, X11 WM_CLASS) and the icon name are the
  // bundle id, as in the desktop entry, so the desktop groups the window with it.
  g_set_prgname(config.bundle_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    throw ShellError("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  // Has to follow gtk_init_check, which derives a class of its own from the program name; setting
  // it here keeps the bundle id exactly as written.
  gdk_set_program_class(config.bundle_id.c_str());
  g_set_application_name(config.product_name.c_str());
}

// The web context: per-user website data and the application's own scheme.
WebKitWebContext* GtkShell::make_context() {
  const ShellConfig& config = *config_;
  // Website data (localStorage, IndexedDB, cookies) persists per user. It holds
  // the session token, so only the user may enter it.
  std::string data_dir = (fs::path(g_get_user_data_dir()) / config.bundle_id).string();
  std::string cache_dir = (fs::path(g_get_user_cache_dir()) / config.bundle_id).string();
  // Runs before WebKit is given the paths, so that it finds the directories already made and
  // narrowed instead of creating them with the default mode.
  for (const std::string& dir : {data_dir, cache_dir}) {
    if (auto error = ensure_private_directory(dir)) log_line(*error);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // The application's own scheme: secure (so storage and secure-context APIs work)
  // and CORS-enabled (so module scripts and fetch of its own files work).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
  // Must be in place before run() loads start_url, which could otherwise not be resolved if it
  // uses this scheme. The context keeps this as plain user data and does not own the shell.
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_scheme, this, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(save_download), nullptr);
  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

// The scripts added to every page and the channels they post to.
WebKitUserContentManager* GtkShell::make_content() {
  const ShellConfig& config = *config_;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The key must exist before the script on the next line is built from it, and it is new each
  // time the content manager is made.
  frame_key_ = random_key();
  // Added first so that the scripts after it, which also run at document start, already post
  // through the wrapper that adds the key.
  add_top_frame_script(content, frame_key_script(config.ipc_handler, frame_key_));
  for (const auto& source : config.user_scripts) add_top_frame_script(content, source);
  if (config.report_page) {
    add_top_frame_script(content, page_report_script());
    // The name registered here and the detail after "::" in the signal must be the same, or
    // on_report is not called. The IPC handler below follows the same rule with its configured
    // name.
    webkit_user_content_manager_register_script_message_handler(content, "orvantaReport");
    g_signal_connect(content, "script-message-received::orvantaReport", G_CALLBACK(on_report),
                     this);
  }
  // Without an IPC function no handler is registered; the key script then finds no handler object
  // and returns early.
  if (config.on_ipc) {
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, config.ipc_handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + config.ipc_handler).c_str(),
                     G_CALLBACK(on_ipc), this);
  }
  return content;
}

void GtkShell::make_view(WebKitWebContext* context) {
  const ShellConfig& config = *config_;
  WebKitUserContentManager* content = make_content();
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties. The new view has a floating reference, which the box in
  // make_window takes over.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", config.automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed_message), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  take_file_drops(view_, config.trusted_origins);
  // Titles are also printed when only report_page is set.
  if (config.report_titles || config.report_page) {
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  }
}

// The window around the view, with its menu bar.
void GtkShell::make_window() {
  const ShellConfig& config = *config_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  // Closing the window and the menu's quit item both end here: destroying the window stops the
  // main loop and lets run() return.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (notices_ && notices_->application()) {
    gtk_application_add_window(notices_->application(), window);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The zoom level is the host's own state, kept apart from the website data.
  const std::string view_state =
      (fs::path(g_get_user_state_dir()) / config.bundle_id / "view-state").string();
  // Filled before build_menu_bar, which reads the window and the product name from it at once and
  // keeps its address for later clicks.
  menu_target_ = {window, view_, config.product_name, config.version, view_state};
  gtk_box_pack_start(GTK_BOX(box), build_menu_bar(menu_target_), FALSE, FALSE, 0);
  restore_zoom(menu_target_);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
}

// A clicked notification: the window comes forward and the page opens the route.
void GtkShell::open_route(const std::string& route, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The notices exist before the window is made and until after the loop has ended, so a click can
  // arrive when there is no window.
  if (!shell->window_) return;
  log_line("a notification was clicked: the window opens its route");
  gtk_window_present_with_time(GTK_WINDOW(shell->window_), GDK_CURRENT_TIME);
  // An empty route, or a config without a route script, still raises the window but leaves the
  // page where it is.
  if (route.empty() || !shell->config_->route_script) return;
  const std::string script = shell->config_->route_script(route);
  // A length of -1 means that the script ends at its null byte. No callback is given, so the
  // result and any script error are ignored.
  webkit_web_view_evaluate_javascript(shell->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool GtkShell::notify(const Notification& notification) {
  // False before run() has created the notices and after it has dropped them.
  return notices_ && notices_->show(notification);
}

// The order matters: GTK first, then the notices, which need it, then the context, the view made
// in that context, and the window around both. It blocks until the window is destroyed or the web
// process ends.
int GtkShell::run(const ShellConfig& config) {
  config_ = &config;
  start_gtk(config);
  notices_ = std::make_unique<DesktopNotices>(config.bundle_id, open_route, this);
  WebKitWebContext* context = make_context();
  make_view(context);
  make_window();

  webkit_web_view_load_uri(view_, config.start_url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // The fallback for a first load that does not finish; give_icon ignores it if the icon is
  // already set.
  g_timeout_add_seconds(3, give_icon, this);
  guint instance_watch = 0;
  // A negative descriptor means that there is no instance channel to watch. The source id stays 0
  // in that case, which the cleanup after the loop tests.
  if (config.instance_fd >= 0 && config.on_instance_request) {
    instance_watch = g_unix_fd_add(config.instance_fd, G_IO_IN, on_instance_request, this);
  }
  gtk_main();
  if (instance_watch) g_source_remove(instance_watch);
  // The widget may already be destroyed here, so the pointer is cleared before the notices go; a
  // late click then stops at the check in open_route.
  window_ = nullptr;
  notices_.reset();
  g_object_unref(context);
  return status_;
}

// Returns nothing on success and the error text on failure. Success means that the program was
// started, not that it could open the address.
std::optional<std::string> GtkShell::open_external(const std::string& address,
                                                   const std::optional<std::string>& with) {
  GError* error = nullptr;
  bool ok;
  if (with) {
    // No shell: the address is a single argument of the named program.
    std::vector<const char*> argv{with->c_str()};
    // gio needs its subcommand before the address: "gio" becomes {gio, open, address}, any other
    // program {program, address}. The closing null ends the list for GLib.
    if (*with == "gio") argv.push_back("open");
    argv.push_back(address.c_str());
    argv.push_back(nullptr);
    ok = g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                       nullptr, nullptr, nullptr, &error);
  } else {
    ok = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
  }
  if (ok) return std::nullopt;
  std::string text = error ? error->message : "could not start the handler";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Only constructs the object; GTK is not touched until run() is called.
std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace orvanta::platform

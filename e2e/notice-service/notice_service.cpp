// `orvanta-notice-service`: a desktop notification service for the end-to-end
// tests. It owns org.freedesktop.Notifications on the session bus, prints each
// notification it is asked to show as one JSON line on standard output
// ({"id", "app", "summary", "body", "actions"}), and clicks one when standard
// input gives the line "click <id>". Once it owns the name it prints "ready"
// and the bus address (run it under dbus-run-session: the hosts join that bus).
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks each call against this XML before on_call runs and refuses undeclared methods and
// wrong argument types. The Notify arguments must therefore stay in step with the format string in
// print_notice.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Set by main before the loop starts; on_input sends its signals through it.
GDBusConnection* bus = nullptr;
guint32 last_id = 0;

// A JSON string literal of UTF-8 `text`.
std::string quoted(const char* text) {
  std::string json = "\"";
  for (const char* c = text; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += *c;
    }
  }
  return json + "\"";
}

// Writes the JSON line and returns the id, which on_call sends back as the reply to Notify.
guint32 print_notice(GVariant* parameters) {
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  GVariantIter* actions = nullptr;
  // The & strings point into parameters and must not be freed or used after it is gone. The
  // actions iterator is allocated and is freed below; the hints and the timeout are skipped by the
  // null pointers.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                &actions, nullptr, nullptr);
  // A replacement keeps the id it names and leaves last_id alone; otherwise ids count up from 1,
  // since 0 in replaces asks for a new one.
  const guint32 id = replaces ? replaces : ++last_id;
  std::string list;
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) {
    if (!list.empty()) list += ',';
    list += quoted(action);
  }
  g_variant_iter_free(actions);
  std::printf("{\"id\":%u,\"app\":%s,\"summary\":%s,\"body\":%s,\"actions\":[%s]}\n", id,
              quoted(app).c_str(), quoted(summary).c_str(), quoted(body).c_str(), list.c_str());
  // Standard output to a pipe is buffered, so without the flush a reading test would wait for a
  // line that has not left.
  std::fflush(stdout);
  return id;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    // print_notice runs before the reply is sent, so the line is already out when the caller
    // learns its id.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", print_notice(parameters)));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "orvanta-notice-service", "test", "1", "1.2"));
  } else {
    // CloseNotification ends up here; it declares no out arguments, so an empty reply is enough.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Handles one line per call. End of input or a read error quits the main loop, so closing standard
// input is how to stop the service.
gboolean on_input(GIOChannel* in, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  guint id = 0;
  // "click 3" gives id 3; lines of another form are ignored and the watch goes on.
  if (std::sscanf(line, "click %u", &id) == 1) {
    // The click goes out as the action "default", whatever actions the notification listed, and
    // before the signal that closes it. The flush below sends both before the next line is read.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so that a client that sees the name appear can call
  // the object at once.
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both callbacks run from the main loop, so "ready" appears only once g_main_loop_run is going.
  // If the name cannot be had, the second one ends the loop.
  g_bus_own_name_on_connection(
      bus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        std::printf("ready %s\n", address ? address : "");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) {
        std::fprintf(stderr, "the notification service name is taken\n");
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  // A closed pipe with nothing left to read reports G_IO_HUP only; without that flag on_input
  // would not wake and the process would stay.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_input, loop);
  g_main_loop_run(loop);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}

#include "platform/gtk/notifications.h"

#include "platform/gtk/desktop.h"

namespace orvanta::platform {

DesktopNotices::DesktopNotices(const std::string& app_id, RouteOpener open, gpointer data)
    : open_(open), data_(data) {
  // The notification service's own interface: its clicks come back to this
  // process over the bus connection. The desktop's application interface would
  // instead call the program by its bus name, which this one does not own.
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE);
  app_ = gtk_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  GSimpleAction* action = g_simple_action_new("open-route", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_open_route), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    log_line(std::string("desktop notifications are off: ") +
             (error ? error->message : "the application could not be registered"));
    if (error) g_error_free(error);
    g_clear_object(&app_);
  }
}

DesktopNotices::~DesktopNotices() {
  if (app_) g_object_unref(app_);
}

void DesktopNotices::on_open_route(GSimpleAction*, GVariant* route, gpointer self) {
  auto* notices = static_cast<DesktopNotices*>(self);
  notices->open_(g_variant_get_string(route, nullptr), notices->data_);
}

bool DesktopNotices::show(const Notification& notice) {
  if (!app_ || !g_application_get_dbus_connection(G_APPLICATION(app_))) {
    if (!said_off_) log_line("no session bus: desktop notifications are not shown");
    said_off_ = true;
    return false;
  }
  GNotification* n = g_notification_new(notice.title.c_str());
  g_notification_set_body(n, notice.body.c_str());
  g_notification_set_default_action_and_target(n, "app.open-route", "s", notice.route.c_str());
  // A newer notice for the same route replaces the one before.
  const std::string id = "route:" + notice.route;
  g_application_send_notification(G_APPLICATION(app_), id.c_str(), n);
  g_object_unref(n);
  return true;
}

}  // namespace orvanta::platform

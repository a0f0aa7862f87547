// Desktop notifications through GNotification. The window's program is a
// GtkApplication for them alone: one window per user stays the instance
// channel's job (single_instance.h), so the application claims no name on the
// session bus. Without a session bus nothing is shown.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/shell.h"

namespace orvanta::platform {

// Called on the window thread with the route of a clicked notification.
using RouteOpener = void (*)(const std::string& route, gpointer data);

class DesktopNotices {
 public:
  // Registers the application `app_id`; a failure is logged and leaves the
  // notices off. After gtk_init.
  DesktopNotices(const std::string& app_id, RouteOpener open, gpointer data);
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Null when registration failed.
  GtkApplication* application() const { return app_; }
  // False when nothing can be shown (no application or no session bus).
  bool show(const Notification& notice);

 private:
  static void on_open_route(GSimpleAction*, GVariant* route, gpointer self);

  GtkApplication* app_ = nullptr;
  RouteOpener open_;
  gpointer data_;
  bool said_off_ = false;
};

}  // namespace orvanta::platform

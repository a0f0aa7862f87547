// The window's menu bar, in Chinese: the application menu (关于, 退出), the edit
// menu, whose commands act on the web view, and the view menu (zoom, full screen).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace orvanta::platform {

// What the menu acts on; it must outlive the menu bar.
struct MenuTarget {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string product_name;
  std::string version;
  // Where the zoom level is kept for the next start (see view_state.h).
  std::string view_state_path;
  bool fullscreen = false;
};

GtkWidget* build_menu_bar(MenuTarget& target);

// Sets the view's zoom to the level kept by an earlier start.
void restore_zoom(const MenuTarget& target);

}  // namespace orvanta::platform

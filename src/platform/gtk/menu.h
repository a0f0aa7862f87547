// The window's menu bar: the application menu (About, Quit) and the Edit menu,
// whose commands act on the web view.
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
};

GtkWidget* build_menu_bar(MenuTarget& target);

}  // namespace orvanta::platform

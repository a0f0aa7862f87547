/*
 * Builds the window's menu bar and carries out its commands on the web view and the window. One
 * MenuTarget is shared by all items: its address is the signal data of every handler, so it must
 * stay in place as long as the bar exists. A click or a shortcut activates an item, whose handler
 * recovers the target and acts on it. Zoom changes are written to the view-state file, from which
 * restore_zoom reads them at the next start, and the full-screen flag follows the window's own
 * state events.
 */
#include "platform/gtk/menu.h"

#include "platform/gtk/desktop.h"
#include "platform/view_state.h"

namespace orvanta::platform {
namespace {

MenuTarget& target_of(gpointer p) { return *static_cast<MenuTarget*>(p); }

void editing(gpointer target, const char* command) {
  webkit_web_view_execute_editing_command(target_of(target).view, command);
}

// A null step means actual size, 1.0; otherwise the step function turns the current level into the
// next one. The view changes before the save, so a failed write costs only the memory of the
// level, not the zoom itself.
void set_zoom(gpointer p, double (*step)(double)) {
  MenuTarget& target = target_of(p);
  const double zoom = step ? step(webkit_web_view_get_zoom_level(target.view)) : 1.0;
  webkit_web_view_set_zoom_level(target.view, zoom);
  if (auto error = save_view_state(target.view_state_path, {zoom})) {
    log_line("the zoom level is not kept: " + *error);
  }
}

// Records what the window really is, including changes made through the window manager, so the
// full-screen item toggles from the true state. FALSE lets other handlers see the event too.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  target_of(p).fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace

// Only sets the level and does not write it back, unlike set_zoom.
void restore_zoom(const MenuTarget& target) {
  webkit_web_view_set_zoom_level(target.view, load_view_state(target.view_state_path).zoom);
}

namespace {

using Action = void (*)(GtkMenuItem*, gpointer);
struct Key {
  guint key;
  GdkModifierType mods;
};
constexpr auto ctrl = GDK_CONTROL_MASK;
// Combining two enum values with | gives an integer in C++, so it is cast back to the type that
// Key needs.
constexpr auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// Builds menus of one bar whose items act on one target.
struct MenuBuilder {
  // A reference, not a copy: add_item hands its address to the signal handlers, which outlive the
  // builder.
  MenuTarget& target;
  GtkAccelGroup* accel;
  GtkWidget* bar;

  GtkWidget* add_menu(const char* label) const {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  }

  // The first key is shown beside the label; the others (the keypad's, "+"
  // typed with Shift) work as well.
  void add_item(GtkWidget* menu, const char* label, std::initializer_list<Key> keys,
                Action action) const {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    bool shown = true;
    // For the zoom-in item, Ctrl and "=" is shown beside the label, while Ctrl+Shift and "+" and
    // the keypad key work unseen. An empty list gives an item without a shortcut.
    for (const Key& k : keys) {
      gtk_widget_add_accelerator(item, "activate", accel, k.key, k.mods,
                                 shown ? GTK_ACCEL_VISIBLE : GtkAccelFlags(0));
      shown = false;
    }
    g_signal_connect(item, "activate", G_CALLBACK(action), &target);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }

  static void separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  }
};

void add_app_menu(const MenuBuilder& b) {
  GtkWidget* app = b.add_menu(b.target.product_name.c_str());
  b.add_item(app, ("关于 " + b.target.product_name).c_str(), {}, [](GtkMenuItem*, gpointer p) {
    MenuTarget& t = target_of(p);
    gtk_show_about_dialog(t.window, "program-name", t.product_name.c_str(), "version",
                          t.version.c_str(), nullptr);
  });
  MenuBuilder::separator(app);
  // Quits by destroying the window, so it takes the same path as closing it; the window's destroy
  // handler then stops the main loop.
  b.add_item(app, "退出", {{GDK_KEY_q, ctrl}},
             [](GtkMenuItem*, gpointer p) { gtk_widget_destroy(GTK_WIDGET(target_of(p).window)); });
}

void add_edit_menu(const MenuBuilder& b) {
  GtkWidget* edit = b.add_menu("编辑");
  b.add_item(edit, "撤销", {{GDK_KEY_z, ctrl}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_UNDO); });
  b.add_item(edit, "重做", {{GDK_KEY_z, ctrl_shift}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_REDO); });
  MenuBuilder::separator(edit);
  b.add_item(edit, "剪切", {{GDK_KEY_x, ctrl}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_CUT); });
  b.add_item(edit, "复制", {{GDK_KEY_c, ctrl}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_COPY); });
  b.add_item(edit, "粘贴", {{GDK_KEY_v, ctrl}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_PASTE); });
  b.add_item(edit, "全选", {{GDK_KEY_a, ctrl}},
             [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_SELECT_ALL); });
}

void add_view_menu(const MenuBuilder& b) {
  GtkWidget* view = b.add_menu("视图");
  // "+" shares a key with "=" on many layouts and then arrives with Shift held, hence the separate
  // entry with both modifiers.
  b.add_item(view, "放大",
             {{GDK_KEY_equal, ctrl}, {GDK_KEY_plus, ctrl_shift}, {GDK_KEY_KP_Add, ctrl}},
             [](GtkMenuItem*, gpointer p) { set_zoom(p, zoom_in); });
  b.add_item(view, "缩小", {{GDK_KEY_minus, ctrl}, {GDK_KEY_KP_Subtract, ctrl}},
             [](GtkMenuItem*, gpointer p) { set_zoom(p, zoom_out); });
  b.add_item(view, "实际大小", {{GDK_KEY_0, ctrl}, {GDK_KEY_KP_0, ctrl}},
             [](GtkMenuItem*, gpointer p) { set_zoom(p, nullptr); });
  MenuBuilder::separator(view);
  b.add_item(view, "全屏", {{GDK_KEY_F11, GdkModifierType(0)}}, [](GtkMenuItem*, gpointer p) {
    MenuTarget& t = target_of(p);
    // The flag is not flipped here: the request may take effect later or be declined, and
    // on_window_state records the outcome.
    if (t.fullscreen) {
      gtk_window_unfullscreen(t.window);
    } else {
      gtk_window_fullscreen(t.window);
    }
  });
}

}  // namespace

GtkWidget* build_menu_bar(MenuTarget& target) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  // Attaching the group to the window is what makes the shortcuts work while the menus are closed.
  gtk_window_add_accel_group(target.window, accel);
  g_signal_connect(target.window, "window-state-event", G_CALLBACK(on_window_state), &target);
  const MenuBuilder builder{target, accel, gtk_menu_bar_new()};
  add_app_menu(builder);
  add_edit_menu(builder);
  add_view_menu(builder);
  // The bar is returned unparented with a floating reference, which the container it is packed
  // into takes over.
  return builder.bar;
}

}  // namespace orvanta::platform

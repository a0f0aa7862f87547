/*
 * Builds the menu bar once and wires each item to an action on the window or the web view. Every
 * action gets the same MenuTarget pointer and reads it when the item is chosen, so the target has
 * to stay at its address while the bar exists. Shortcuts go through one accelerator group attached
 * to the window, so they work with the menus closed.
 */
#include "platform/gtk/menu.h"

namespace orvanta::platform {
namespace {

// Runs on whatever has the focus or selection in the page, as the web view's own shortcut would.
void editing(gpointer target, const char* command) {
  webkit_web_view_execute_editing_command(static_cast<MenuTarget*>(target)->view, command);
}

}  // namespace

GtkWidget* build_menu_bar(MenuTarget& target) {
  GtkWindow* window = target.window;
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  GtkWidget* bar = gtk_menu_bar_new();

  auto add_menu = [&](const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  };
  using Action = void (*)(GtkMenuItem*, gpointer);
  auto add_item = [&](GtkWidget* menu, const char* label, guint key, GdkModifierType mods,
                      Action action) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // Key 0 means no shortcut, as for About.
    if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    // The address is stored, not a copy, so a local or moved target would leave the items with a
    // dangling pointer.
    g_signal_connect(item, "activate", G_CALLBACK(action), &target);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  GtkWidget* app = add_menu(("_" + target.product_name).c_str());
  add_item(app, ("_About " + target.product_name).c_str(), 0, GdkModifierType(0),
           [](GtkMenuItem*, gpointer p) {
             auto* t = static_cast<MenuTarget*>(p);
             gtk_show_about_dialog(t->window, "program-name", t->product_name.c_str(), "version",
                                   t->version.c_str(), nullptr);
           });
  gtk_menu_shell_append(GTK_MENU_SHELL(app), gtk_separator_menu_item_new());
  add_item(app, "_Quit", GDK_KEY_q, GDK_CONTROL_MASK, [](GtkMenuItem*, gpointer p) {
    // Destroys the window instead of stopping the main loop directly, so Quit ends the same way as
    // the close button.
    gtk_widget_destroy(GTK_WIDGET(static_cast<MenuTarget*>(p)->window));
  });

  GtkWidget* edit = add_menu("_Edit");
  add_item(edit, "_Undo", GDK_KEY_z, GDK_CONTROL_MASK,
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_UNDO); });
  // Shift is given as a modifier and the key stays the lower-case z, the form GTK compares
  // accelerators in.
  add_item(edit, "_Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_REDO); });
  gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
  add_item(edit, "Cu_t", GDK_KEY_x, GDK_CONTROL_MASK,
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_CUT); });
  add_item(edit, "_Copy", GDK_KEY_c, GDK_CONTROL_MASK,
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_COPY); });
  add_item(edit, "_Paste", GDK_KEY_v, GDK_CONTROL_MASK,
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_PASTE); });
  add_item(edit, "Select _All", GDK_KEY_a, GDK_CONTROL_MASK,
           [](GtkMenuItem*, gpointer p) { editing(p, WEBKIT_EDITING_COMMAND_SELECT_ALL); });
  return bar;
}

}  // namespace orvanta::platform

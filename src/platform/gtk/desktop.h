// What the window does with the desktop around it: its icon, downloads, and
// the host's own log lines.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace orvanta::platform {

// "[host] text" on standard error.
void log_line(const std::string& text);

// WebKitGTK needs a few switches to paint without a GPU and to start its web
// process as root: sets them only then, and says so once. Before gtk_init.
void prepare_environment();

// Gives the window the product icon `id`, from the icon theme or the rendered
// files beside the executable. Loads the icon theme: call it off the start path.
void set_window_icon(GtkWindow* window, const std::string& id);

// "download-started" handler: saves into the user's download directory under
// the suggested name, never over an existing file.
void save_download(WebKitWebContext*, WebKitDownload* download, gpointer);

}  // namespace orvanta::platform

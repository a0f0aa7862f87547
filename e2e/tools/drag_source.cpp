// A stand-in for a file manager in the end-to-end tests: a small window at the
// top left corner of the screen that offers the files named on its command line
// (as text/uri-list) to whatever they are dragged onto. The test drives the
// pointer (xdotool); this program prints "ready" once its window is up, and
// "drag ended" (after "cancelled" when nothing took the drop) when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<gchar*> uris;

void print_line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
  std::vector<gchar*> list = uris;
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { print_line("drag ended"); }

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  print_line("cancelled");
  return FALSE;
}

gboolean say_ready(gpointer) {
  print_line("ready");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(300, say_ready, nullptr);
  gtk_main();
  for (gchar* uri : uris) g_free(uri);
  return 0;
}

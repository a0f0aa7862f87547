#include "platform/gtk/file_drop.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "platform/dropped_file.h"
#include "platform/gtk/desktop.h"
#include "platform/page_policy.h"

namespace orvanta::platform {

namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropState {
  std::vector<std::string> origins;
  GdkDragContext* awaiting = nullptr;  // the drop whose address list is on its way
  double x = 0;
  double y = 0;
};

// A drag from another application that may carry files. Drags that start in
// the page have a source widget in this process and stay WebKit's.
bool is_ours(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri_list = g_strcmp0(name, kUriList) == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_ours(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (is_ours(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  if (!is_ours(context)) return FALSE;
  auto& state = *static_cast<DropState*>(data);
  // The page's CSS pixels: the view's own divided by its zoom.
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  state.x = x / (zoom > 0 ? zoom : 1);
  state.y = y / (zoom > 0 ? zoom : 1);
  state.awaiting = context;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

// One file for the page; nullopt (and a log line) when refused.
std::optional<PageFile> page_file(const char* uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri, &host, nullptr);
  const bool local = path && (!host || g_strcmp0(host, "localhost") == 0);
  g_free(host);
  if (!local) {
    g_free(path);
    log_line("drop: not a local file, left alone");
    return std::nullopt;
  }
  auto read = read_dropped_file(path);
  g_free(path);
  if (auto* refused = std::get_if<std::string>(&read)) {
    log_line("drop: a file refused: " + *refused);
    return std::nullopt;
  }
  const DroppedFile& file = std::get<DroppedFile>(read);
  const auto* bytes = reinterpret_cast<const guchar*>(file.bytes.data());
  gchar* guessed = g_content_type_guess(file.name.c_str(), bytes,
                                        std::min<std::size_t>(file.bytes.size(), 4096), nullptr);
  gchar* mime = g_content_type_get_mime_type(guessed);
  gchar* name = g_utf8_make_valid(file.name.c_str(), static_cast<gssize>(file.name.size()));
  gchar* encoded = g_base64_encode(bytes, file.bytes.size());
  PageFile entry{name, mime ? mime : "application/octet-stream", encoded};
  g_free(encoded);
  g_free(name);
  g_free(mime);
  g_free(guessed);
  return entry;
}

void on_handed(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log_line(std::string("drop: the page did not take the files: ") + error->message);
    g_error_free(error);
  }
}

void hand_to_page(WebKitWebView* view, const DropState& state, gchar** uris) {
  std::vector<PageFile> files;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (auto file = page_file(*uri)) files.push_back(std::move(*file));
  }
  const char* page = webkit_web_view_get_uri(view);
  if (files.empty() || !may_use_bridge(page ? page : "", true, state.origins)) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "x", "d", state.x);
  g_variant_dict_insert(&args, "y", "d", state.y);
  g_variant_dict_insert(&args, "files", "s", page_files_json(files).c_str());
  const std::string body = std::string("window.dispatchEvent(new CustomEvent('") + kFileDropEvent +
                           "', { detail: { x, y, files: JSON.parse(files) } }));";
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr,
                                                 nullptr, nullptr, on_handed, nullptr);
  g_variant_unref(arguments);
  log_line("drop: " + std::to_string(files.size()) + " file(s) handed to the page");
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (context != state.awaiting) return;  // WebKit's own request
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state.awaiting = nullptr;
  gchar** uris = gtk_selection_data_get_uris(selection);
  gtk_drag_finish(context, uris != nullptr, FALSE, time);
  hand_to_page(WEBKIT_WEB_VIEW(widget), state, uris);
  g_strfreev(uris);
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::vector<std::string> trusted_origins) {
  auto* state = new DropState{std::move(trusted_origins)};
  g_object_set_data_full(G_OBJECT(view), "orvanta-file-drop", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace orvanta::platform

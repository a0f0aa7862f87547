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

// The address list of the drag now over the view, as WebKit asked for it.
struct DropState {
  std::vector<std::string> origins;
  GdkDragContext* context = nullptr;  // a reference, while a drag is seen
  std::vector<std::string> uris;
  bool local_files = false;  // some address in `uris` is a local file
  void forget() {
    if (context) g_object_unref(context);
    context = nullptr;
    uris.clear();
    local_files = false;
  }
  ~DropState() { forget(); }
};

bool is_local_file(const char* uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri, &host, nullptr);
  const bool local = path && (!host || g_strcmp0(host, "localhost") == 0);
  g_free(host);
  g_free(path);
  return local;
}

// WebKit asks for the drag's data while it passes over the view: the address
// list of a drag from another application is noted on the way (drags that
// start in the page have a source widget in this process and stay WebKit's).
void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint, gpointer data) {
  if (gtk_drag_get_source_widget(context)) return;
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  const bool uri_list = g_strcmp0(target, kUriList) == 0;
  g_free(target);
  if (!uri_list) return;
  auto& state = *static_cast<DropState*>(data);
  state.forget();
  state.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    state.uris.emplace_back(*uri);
    state.local_files = state.local_files || is_local_file(*uri);
  }
  g_strfreev(uris);
}

// One file for the page; nullopt (and a log line) when refused.
std::optional<PageFile> page_file(const std::string& uri) {
  if (!is_local_file(uri.c_str())) {
    log_line("drop: an address that is not a local file, left alone");
    return std::nullopt;
  }
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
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

void hand_to_page(WebKitWebView* view, const std::vector<std::string>& origins, double x, double y,
                  const std::vector<std::string>& uris) {
  std::vector<PageFile> files;
  for (const std::string& uri : uris) {
    if (auto file = page_file(uri)) files.push_back(std::move(*file));
  }
  const char* page = webkit_web_view_get_uri(view);
  if (files.empty() || !may_use_bridge(page ? page : "", true, origins)) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "x", "d", x);
  g_variant_dict_insert(&args, "y", "d", y);
  g_variant_dict_insert(&args, "files", "s", page_files_json(files).c_str());
  const std::string body = std::string("window.dispatchEvent(new CustomEvent('") + kFileDropEvent +
                           "', { detail: { x, y, files: JSON.parse(files) } }));";
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr,
                                                 nullptr, nullptr, on_handed, nullptr);
  g_variant_unref(arguments);
  log_line("drop: " + std::to_string(files.size()) + " file(s) handed to the page");
}

// A drop of local files is the window's: WebKit would only show the page their
// addresses, or open one. Any other drop stays WebKit's.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (context != state.context || !state.local_files) return FALSE;
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The page's CSS pixels: the view's own divided by its zoom.
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  const double scale = zoom > 0 ? zoom : 1;
  const std::vector<std::string> uris = std::move(state.uris);
  state.forget();
  hand_to_page(WEBKIT_WEB_VIEW(widget), state.origins, x / scale, y / scale, uris);
  return TRUE;
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::vector<std::string> trusted_origins) {
  auto* state = new DropState;
  state->origins = std::move(trusted_origins);
  g_object_set_data_full(G_OBJECT(view), "orvanta-file-drop", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace orvanta::platform

// Baseline of the start-up benchmark: a bare GTK + WebKitGTK window showing the
// same embedded page through a custom scheme, with no policy, no bridge, no
// user scripts and no menu. Prints "[page] title: ..." like the host's report mode.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "main/assets.h"

namespace {

// The page body leaves through a memory stream. When the lookup finds nothing, the request is
// finished with an error instead, so that a missing asset does not leave the load waiting.
void serve(WebKitURISchemeRequest* request, gpointer) {
  orvanta::ServedAsset asset = orvanta::serve_asset(orvanta::embedded_assets(),
                                                    webkit_uri_scheme_request_get_uri(request), "");
  if (!asset.found) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body. The stream may be read after this function has returned and asset
  // is gone, so it must not point into asset.
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // Only the part before the semicolon is passed on: "text/html; charset=utf-8" becomes
  // "text/html". Without a semicolon, find returns npos and the whole text is kept.
  std::string mime = asset.content_type.substr(0, asset.content_type.find(';'));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset.body.size()),
                                   mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "fatal: no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     std::printf("[page] title: %s\n", webkit_web_view_get_title(v));
                     // Flushed at once because stdout is block-buffered when it is a pipe.
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

/*
 * Linux desktop support for a GTK window with WebKit: environment settings, the window icon and
 * downloads. prepare_environment() has to run before WebKit starts, since WebKit takes these
 * settings from the environment, and before other threads exist, since setenv is not thread-safe.
 * The icon and download functions work on objects the caller passes in and report through
 * log_line() on stderr.
 */
#include "platform/gtk/desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvanta::platform {

namespace fs = std::filesystem;

void log_line(const std::string& text) {
  std::fprintf(stderr, "[host] %s\n", text.c_str());
  std::fflush(stderr);
}

namespace {

bool has_gpu_render_node() {
  std::error_code ec;
  // With an error code passed in, a missing /dev/dri gives an empty loop instead of an exception,
  // and the answer is false.
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    // Opening the node for reading and writing tests permission as well as presence: a node this
    // user may not use counts as no GPU.
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

void prepare_environment() {
  // A value already in the environment, even an empty one, counts as the user's choice and skips
  // the whole block.
  if (!has_gpu_render_node() && !std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The final 0 keeps an existing value, which matters here because this variable was not part
    // of the check above.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    log_line(
        "no GPU render node: software rendering (WEBKIT_DISABLE_DMABUF_RENDERER=1, "
        "WEBKIT_DISABLE_COMPOSITING_MODE=1)");
  }
  if (geteuid() == 0 && !std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
    log_line("running as root: the web process sandbox is disabled");
  }
}

// The desktop finds the window's icon by name in the icon theme. When the theme
// does not know it (a build run from its tree, or an installed icon the theme's
// cache predates), the window takes the rendered PNGs from beside the executable:
// <prefix>/share/icons/hicolor when installed, packaging/icons in a build tree.
void set_window_icon(GtkWindow* window, const std::string& id) {
  gtk_window_set_default_icon_name(id.c_str());
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
    gtk_window_set_icon_name(window, id.c_str());
    return;
  }
  std::error_code ec;
  fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Without the executable's path there is nowhere left to look.
  if (ec) return;
  for (const fs::path& root :
       {exe_dir / ".." / "share" / "icons" / "hicolor", exe_dir / "packaging" / "icons"}) {
    GList* icons = nullptr;
    // Several sizes are collected so that GTK can pick a fitting one; for 48 the file is
    // 48x48/apps/<id>.png under the root. Missing or unreadable sizes are skipped.
    for (int size : {256, 128, 64, 48, 32, 16}) {
      std::string edge = std::to_string(size);
      fs::path file = root / (edge + "x" + edge) / "apps" / (id + ".png");
      if (!fs::is_regular_file(file, ec)) continue;
      if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
        icons = g_list_append(icons, icon);
      }
    }
    // The first root that yields at least one icon wins, and the second is tried when the first
    // has none.
    if (icons == nullptr) continue;
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(window, icons);
    // GTK took its own references above, so the list and the references held here are released.
    g_list_free_full(icons, g_object_unref);
    return;
  }
  log_line("the product icon was found neither in the icon theme nor beside the executable");
}

namespace {

std::string download_dir() {
  // An environment value that is set but empty is passed over. Next comes the user's configured
  // download folder, then Downloads in the home directory.
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env) return env;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return (fs::path(g_get_home_dir()) / "Downloads").string();
}

// "report.md" → "report.md", "report (1).md", "report (2).md", ... whichever is free.
std::string free_destination(const std::string& dir, std::string name) {
  // Keeps what follows the last slash or backslash, so a suggested name cannot lead out of the
  // directory: ../a/b.txt becomes b.txt. Names that are empty or stand for a directory are
  // replaced below.
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  fs::path base = fs::path(dir) / name;
  if (!fs::exists(base)) return base.string();
  // Just the last extension is split off: archive.tar.gz becomes "archive.tar (1).gz".
  std::string stem = fs::path(name).stem().string();
  std::string ext = fs::path(name).extension().string();
  for (int i = 1;; ++i) {
    fs::path candidate = fs::path(dir) / (stem + " (" + std::to_string(i) + ")" + ext);
    if (!fs::exists(candidate)) return candidate.string();
  }
}

}  // namespace

void save_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // free_destination() checks for a free name before the file is written. Should a file of that
  // name appear in between, WebKit fails the download rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                     std::string dir = download_dir();
                     // Mode 0700 applies to directories created here; an existing one keeps its
                     // permissions.
                     g_mkdir_with_parents(dir.c_str(), 0700);
                     std::string target = free_destination(dir, suggested ? suggested : "");
                     webkit_download_set_destination(d, target.c_str());
                     // TRUE tells WebKit that the destination has been decided and stops further
                     // handlers.
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     const char* dest = webkit_download_get_destination(d);
                     log_line(std::string("download saved: ") + (dest ? dest : "?"));
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     log_line(std::string("download failed: ") + error->message);
                   }),
                   nullptr);
}

}  // namespace orvanta::platform

// Build tool: renders the product icon (an SVG) into square PNGs of the hicolor
// icon theme's sizes: render-icon <icon.svg> <out-dir> <name> <size>...
// writes <out-dir>/<size>x<size>/apps/<name>.png for each size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <icon.svg> <out-dir> <name> <size>...\n", argv[0]);
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "render-icon: bad size %s\n", argv[i]);
      return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (!pixbuf) {
      // gdk-pixbuf reads SVG through librsvg's loader (librsvg2-common).
      std::fprintf(stderr, "render-icon: cannot read %s: %s\n", argv[1], error->message);
      g_error_free(error);
      return 1;
    }
    const std::string px = std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / (px + "x" + px) / "apps";
    std::filesystem::create_directories(dir);
    const std::string out = (dir / (std::string(argv[3]) + ".png")).string();
    const bool saved = gdk_pixbuf_save(pixbuf, out.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "render-icon: cannot write %s: %s\n", out.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}

/*
 * Steps the page zoom through a fixed list of levels and keeps it as a single text line in a state
 * file. Loading starts from the default and takes over only values that parse completely and lie
 * in range, while saving writes a sibling file and renames it over the target.
 */
#include "platform/view_state.h"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/private_dir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

// Levels compare with a tolerance: a stored 1.1 reads back as a neighbour of 1.1.
constexpr double kSame = 1e-6;

// Numbers are read and written without the locale (GTK sets one with "," as the
// decimal mark in some languages).
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text: "1,25" stops at the comma and is refused. The finite check
  // drops "nan" and "inf", which from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

double zoom_in(double zoom) {
  for (double level : kZoomLevels) {
    // With zoom 1.0999999999 the level 1.1 counts as the current one, so the step goes to 1.25.
    if (level > zoom + kSame) return level;
  }
  return std::end(kZoomLevels)[-1];
}

double zoom_out(double zoom) {
  for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it) {
    if (*it < zoom - kSame) return *it;
  }
  return kZoomLevels[0];
}

ViewState load_view_state(const std::string& path) {
  ViewState state;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("zoom=", 0) != 0) continue;
    auto zoom = parse_number(std::string_view(line).substr(5));
    // A refused value leaves state untouched, and of several valid lines the last one wins.
    if (zoom && *zoom >= kZoomLevels[0] - kSame && *zoom <= std::end(kZoomLevels)[-1] + kSame) {
      state.zoom = *zoom;
    }
  }
  return state;
}

std::optional<std::string> save_view_state(const std::string& path, const ViewState& state) {
  const fs::path target(path);
  if (auto error = ensure_private_directory(target.parent_path().string())) return error;
  std::array<char, 64> number{};
  auto [end, error] = std::to_chars(number.data(), number.data() + number.size(), state.zoom);
  if (error != std::errc()) return "cannot write the zoom level";
  const std::string text = "zoom=" + std::string(number.data(), end) + "\n";
  const fs::path temporary = target.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    // Flushing brings a write error out before the check; the destructor would swallow it.
    out.flush();
    if (!out) return "cannot write " + temporary.string();
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    // This overwrites ec, so the message below does not draw on it.
    fs::remove(temporary, ec);
    return "cannot replace " + path;
  }
  return std::nullopt;
}

}  // namespace orvanta::platform

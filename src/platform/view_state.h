// What the window keeps across starts of its own (the page zoom), in a small
// file of the host's, apart from the interface's storage.
#pragma once

#include <optional>
#include <string>

namespace orvanta::platform {

struct ViewState {
  double zoom = 1.0;
};

// The zoom levels the view menu steps through, as browsers do.
inline constexpr double kZoomLevels[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// The next level above (below) `zoom`; the largest (smallest) one stays.
double zoom_in(double zoom);
double zoom_out(double zoom);

// Reads the state file ("zoom=1.25" lines). A missing or unreadable file, and
// any value that is not a number within the zoom levels, give the defaults.
ViewState load_view_state(const std::string& path);

// Writes the state file whole (a new file renamed over the old one), its
// directory made private first. Returns the error text on failure.
std::optional<std::string> save_view_state(const std::string& path, const ViewState& state);

}  // namespace orvanta::platform

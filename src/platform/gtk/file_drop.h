// Files dragged onto the window from other applications. WebKitGTK would give
// the page only their file: addresses (and open one if nothing stopped it), so
// the window takes a drop that carries local files itself: it reads them and
// hands them to the page with the drop's position, as the event
// kFileDropEvent, where the interface finds the element under that point and
// gives it the files. Every other drag (one that starts in the page, a link or
// text from another application) stays WebKit's.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace orvanta::platform {

// The page event: detail {x, y, files: [{name, type, data (base64)}]}, x and y
// in the page's CSS pixels.
inline constexpr const char* kFileDropEvent = "orvanta-file-drop";

// Takes drops of local files on `view` for as long as it lives. The files go only to a
// page of `trusted_origins`.
void take_file_drops(WebKitWebView* view, std::vector<std::string> trusted_origins);

}  // namespace orvanta::platform

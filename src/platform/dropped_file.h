// A file dragged onto the window from the desktop, read for the page. Only the
// regular file the drop names is read, never what a link at that name points
// to, and no more than an upload may carry.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace orvanta::platform {

struct DroppedFile {
  std::string name;   // the last component of the path
  std::string bytes;  // the whole content
};

// The platform's own limit on one uploaded file.
inline constexpr std::size_t kDroppedFileLimit = 50 * 1024 * 1024;

// The file at `path`, or the reason it is refused (a link, a directory or
// another kind of non-regular file, a file larger than `limit`, an unreadable
// one). A named pipe or device is refused without being read or waited on.
std::variant<DroppedFile, std::string> read_dropped_file(const std::string& path,
                                                         std::size_t limit = kDroppedFileLimit);

// A dropped file as the page gets it.
struct PageFile {
  std::string name;  // UTF-8
  std::string type;  // e.g. "text/markdown"
  std::string base64;
};

// [{"name", "type", "data"}, ...] as JSON text.
std::string page_files_json(const std::vector<PageFile>& files);

}  // namespace orvanta::platform

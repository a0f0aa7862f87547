/*
 * Walks the path from the top, creating what is missing, then checks and narrows only the last
 * level; parents that already existed keep their mode.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvanta::platform {

std::optional<std::string> ensure_private_directory(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return "no directory given";
  // Each missing level is made 0700 from the start, never wider for a moment.
  fs::path partial;
  for (const auto& part : fs::path(path)) {
    partial /= part;
    // EEXIST also covers a plain file: one midway makes the next mkdir fail with ENOTDIR, one at
    // the end is caught by S_ISDIR below.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot create " + partial.string() + ": " + std::strerror(errno);
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return "cannot make " + path + " private: " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace orvanta::platform

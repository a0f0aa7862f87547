/*
 * Narrows file modes at two moments: secure_data_dir sweeps what already lies in a directory, and
 * open_private checks each file as it is opened, before its caller writes anything. The descriptor
 * open_private returns belongs to the caller, who must close it.
 */
#include "storage/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvanta::storage {

namespace fs = std::filesystem;

namespace {

constexpr auto kGroupOther = fs::perms::group_all | fs::perms::others_all;

// Reads errno, so callers restore the failed call's value first if a close came in between.
[[noreturn]] void fail(const fs::path& path, const char* what) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// Opens for writing with O_NOFOLLOW and makes an existing file 0600.
int open_private(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail(path, "cannot open");
  struct stat st {};
  // The mode given to open applies only to a new file. An existing 0644 file yields 0644 & 077 =
  // 044 and is changed; 0600 yields 0 and is left as it is.
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail(path, "cannot restrict");
  }
  return fd;
}

}  // namespace

void secure_data_dir(const fs::path& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& entry : fs::directory_iterator(dir)) {
    // symlink_status does not follow links, so a link is skipped here and its target keeps its
    // mode.
    const auto status = entry.symlink_status();
    if (!fs::is_regular_file(status) || (status.permissions() & kGroupOther) == fs::perms::none) {
      continue;
    }
    fs::permissions(entry.path(), kGroupOther, fs::perm_options::remove);
  }
}

void create_private_file(const fs::path& path) { ::close(open_private(path, 0)); }

void append_private_file(const fs::path& path, std::string_view text) {
  const int fd = open_private(path, O_APPEND);
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail(path, "cannot write");
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace orvanta::storage

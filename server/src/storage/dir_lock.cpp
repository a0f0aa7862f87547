/*
 * Guards a data directory with a non-blocking flock whose lifetime is that of the descriptor in
 * `fd_`.
 */
#include "storage/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvanta::storage {

DirLock::DirLock(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto file = dir / "platform.lock";
  // Close-on-exec keeps a program started by the server from inheriting the descriptor and holding
  // the lock after the server ends.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // `close` may overwrite errno, so it is saved first.
    const int saved = errno;
    ::close(fd_);
    fd_ = -1;
    if (saved == EWOULDBLOCK) {
      throw DirInUse("data directory " + dir.string() +
                     " is in use by another orvanta-platform server");
    }
    throw std::system_error(saved, std::generic_category(), "cannot lock " + file.string());
  }
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvanta::storage

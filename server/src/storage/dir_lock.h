// One server per data directory: an exclusive lock (flock) on
// <data>/platform.lock, held for the life of the process. A second server on
// the same directory cannot take it and gives up before it touches anything.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace orvanta::storage {

class DirInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DirLock {
 public:
  // Creates the directory when missing and locks it. Throws DirInUse when
  // another process holds the lock, std::system_error on other failures.
  explicit DirLock(const std::filesystem::path& dir);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace orvanta::storage

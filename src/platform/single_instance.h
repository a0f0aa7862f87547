// One window per user. The first start of the program owns a per-user channel
// (a lock file and a Unix socket in a private directory); a later start hands
// it a request to show its window and ends. Plain code outside the window
// system: a desktop backend only watches fd() in its event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace orvanta::platform {

// $XDG_RUNTIME_DIR/<app_id>, or /tmp/<app_id>-<uid> without a runtime directory.
std::string instance_directory(const std::string& app_id);

class InstanceChannel {
 public:
  enum class Claim { owner, handed_over, failed };
  struct Result {
    Claim claim = Claim::failed;
    std::unique_ptr<InstanceChannel> channel;  // with Claim::owner
    std::string error;                         // with Claim::failed
  };

  // Takes the channel in `dir` (made 0700; it must belong to this user) or,
  // when a running program holds it, asks that one to show its window.
  static Result claim(const std::string& dir);

  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Readable when a later start is waiting.
  int fd() const { return listen_fd_; }
  // Answers the waiting starts; true when one of them asked for the window.
  bool take_requests();

 private:
  InstanceChannel(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

}  // namespace orvanta::platform

#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/private_dir.h"

namespace orvanta::platform {
namespace {

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";
// How long a later start waits for a program that holds the lock but does not
// listen yet (it is starting) or does not answer.
constexpr auto kPatience = std::chrono::seconds(10);

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// Waits up to `ms` for `fd` to allow `events`.
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int n;
  do n = ::poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

// Asks the owner to show its window; true once it confirmed.
bool ask_owner(const std::string& path) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) == sizeof kShow - 1 &&
      wait_for(fd, POLLIN, 5000)) {
    char answer[sizeof kShown] = {};
    shown = ::recv(fd, answer, sizeof answer - 1, 0) == sizeof kShown - 1 &&
            std::strcmp(answer, kShown) == 0;
  }
  ::close(fd);
  return shown;
}

// A directory that the channel may use: ours and 0700 (a /tmp name may have
// been taken by somebody else first).
std::optional<std::string> check_directory(const std::string& dir) {
  if (auto error = ensure_private_directory(dir)) return error;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return error_text("cannot read " + dir);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return dir + " is not a private directory of this user";
  }
  return std::nullopt;
}

}  // namespace

std::string instance_directory(const std::string& app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::string(runtime) + "/" + app_id;
  return "/tmp/" + app_id + "-" + std::to_string(::geteuid());
}

InstanceChannel::Result InstanceChannel::claim(const std::string& dir) {
  Result result;
  if (auto error = check_directory(dir)) {
    result.error = *error;
    return result;
  }
  const std::string lock_path = dir + "/instance.lock";
  const std::string socket_path = dir + "/instance.sock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    result.error = error_text("cannot open " + lock_path);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Somebody owns the channel: ask it, or wait while it starts listening.
    if (ask_owner(socket_path)) {
      ::close(lock_fd);
      result.claim = Claim::handed_over;
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd);
      result.error = "the running program does not answer on " + socket_path;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The lock is ours: a socket file left by an ended owner is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (!socket_address(socket_path, addr) || listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    result.error = error_text("cannot listen on " + socket_path);
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return result;
  }
  result.claim = Claim::owner;
  result.channel.reset(new InstanceChannel(lock_fd, listen_fd));
  return result;
}

InstanceChannel::~InstanceChannel() {
  ::close(listen_fd_);
  ::close(lock_fd_);  // the next start takes the lock and replaces the socket file
}

bool InstanceChannel::take_requests() {
  bool show = false;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return show;  // EAGAIN: nobody else is waiting
    }
    // Only this user can reach the socket; still, a silent client must not
    // hold up the window for long.
    char request[sizeof kShow] = {};
    if (wait_for(fd, POLLIN, 1000) &&
        ::recv(fd, request, sizeof request - 1, 0) == sizeof kShow - 1 &&
        std::strcmp(request, kShow) == 0) {
      show = true;
      ::send(fd, kShown, sizeof kShown - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

}  // namespace orvanta::platform

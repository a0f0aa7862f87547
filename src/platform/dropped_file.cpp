#include "platform/dropped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace orvanta::platform {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMB = 1024 * 1024;
  return bytes % kMB == 0 ? std::to_string(bytes / kMB) + " MB" : std::to_string(bytes) + " 字节";
}

// A JSON string: quotes, backslashes and control characters escaped, other bytes as they are.
void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string page_files_json(const std::vector<PageFile>& files) {
  std::string out = "[";
  for (const PageFile& file : files) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    append_json_string(out, file.name);
    out += ",\"type\":";
    append_json_string(out, file.type);
    out += ",\"data\":";
    append_json_string(out, file.base64);
    out += '}';
  }
  return out + "]";
}

std::variant<DroppedFile, std::string> read_dropped_file(const std::string& path,
                                                         std::size_t limit) {
  // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: a pipe does not wait for a writer.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ELOOP) return std::string("不支持拖入链接");
    return "无法读取: " + std::string(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::string(S_ISDIR(info.st_mode) ? "不支持拖入文件夹" : "不是普通文件");
  }
  const std::string too_large = "文件大小超过 " + size_text(limit) + " 上限";
  if (static_cast<std::size_t>(info.st_size) > limit) return too_large;
  DroppedFile dropped;
  const auto slash = path.find_last_of('/');
  dropped.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Read to the end, not to the size seen: a file still growing past the limit is refused.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "无法读取: " + std::string(std::strerror(errno));
    if (n == 0) break;
    if (dropped.bytes.size() + static_cast<std::size_t>(n) > limit) return too_large;
    dropped.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return dropped;
}

}  // namespace orvanta::platform

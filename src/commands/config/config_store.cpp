/*
 * Keeps the instance list in one JSON file under the user's data directory. A read resolves the
 * path, takes the file mutex, loads the bytes, checks them for UTF-8 and parses them; a missing
 * file is replaced by the default record, and so is an unparsable one once it has been moved
 * aside. A write parses the caller's JSON and fills empty fields before it takes the same mutex
 * and saves. Both end in save_config and replace_file, which do not lock by themselves.
 */
#include "commands/config/config_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "commands/common/log.h"
#include "commands/common/text.h"
#include "commands/config/config_json.h"
#include "orvanta/build_config.h"

namespace orvanta::config {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "instances.json";

// Not recursive: read_config holds it while saving the default, so save_config and the helpers
// below must not take it again. It orders threads of this process only; the pid in temporary names
// keeps two processes from sharing one.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The host of the sample instance: the build setting may be a bare address or
// an origin such as "http://1.2.3.4:18789".
std::string sample_host() {
  std::string_view s = build::kSampleServer;
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  // Must come before the colon cut, which would stop inside an IPv6 address: "[::1]:80" has its
  // ']' at 4, so three characters from index 1 give "::1".
  if (!s.empty() && s.front() == '[') return std::string(s.substr(1, s.find(']') - 1));
  return std::string(s.substr(0, s.find(':')));
}

// Writes all of `text` to `fd`, or returns the errno of the failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may accept fewer bytes than asked, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads the whole file into `out`, or returns the errno of the failure.
int read_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A directory can be opened read-only on Linux, so that mistake shows up here as EISDIR and
    // not at open. Text read before a failure stays in `out`.
    if (n < 0) err = errno;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return err;
}

// Removes temporary files left by writers that died part-way (their process
// is gone); a live writer's file is left alone.
void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // strtol stops at the second dash: "instances.json.tmp-1234-0" gives 1234. A name without
    // digits gives 0, which the next check rejects, since kill with 0 would address the whole
    // process group.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH
    // counts as gone.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      fs::remove(entry.path(), ec);
    }
  }
}

// Replaces `path` with `text` in one step: temporary file, fsync, rename, then
// fsync of the directory so the rename itself survives a crash.
int replace_file(const fs::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  remove_stale_temporaries(path);
  // In the same directory as the target, because rename cannot cross filesystems. The pid
  // separates processes and the counter separates calls within one.
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                        std::to_string(counter.fetch_add(1));
  // The file holds the instances' access tokens: readable by its owner only.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = write_all(fd, text);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed even after a failure, but the first errno is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The new content is already in place here, so trouble with the directory does not turn the
  // result into an error.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

// Moves an unparsable file aside as "instances.json.corrupt-<stamp>[-n]".
int keep_unparsable(const fs::path& path) {
  std::string stamp = last_active_stamp();
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  const std::string base = path.string() + ".corrupt-" + stamp;
  // Copies with the same stamp get no suffix, then -1, -2 and so on up to -999; after that the
  // call gives up with EEXIST and the file stays where it is.
  for (int n = 0; n < 1000; ++n) {
    const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) continue;  // never replace a copy kept earlier
    return ::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  return EEXIST;
}

// Called with the file mutex held. `out` receives the very record that is written, so the caller
// can return it without reading the file back.
Outcome<std::monostate> save_default(const fs::path& path, ConfigData& out) {
  out = default_config();
  return save_config(path, out);
}

}  // namespace

const LogSinks& default_log_sinks() {
  static const LogSinks sinks{log::out_line, log::err_line};
  return sinks;
}

Outcome<fs::path> config_file_path() {
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::string("无法获取应用数据目录: neither XDG_DATA_HOME nor HOME is set");
  }
  const fs::path dir = base / build::kBundleId;
  std::error_code ec;
  // A directory that already exists is no error, so repeating this on each call is harmless.
  fs::create_directories(dir, ec);
  if (ec) return "创建应用数据目录失败: " + os_error(ec.value());
  return dir / kFileName;
}

Outcome<std::monostate> save_config(const fs::path& path, const ConfigData& data) {
  std::string text;
  try {
    // Serialising comes before any file access, so a record that cannot be written as JSON leaves
    // the old file untouched.
    text = write_config_json(data);
  } catch (const std::exception& e) {
    return std::string("序列化配置失败: ") + e.what();
  }
  if (const int err = replace_file(path, text)) return "写入配置文件失败: " + os_error(err);
  return std::monostate{};
}

ConfigData default_config() {
  ConfigData d;
  OpenClawInstance s;
  s.id = "550e8400-e29b-41d4-a716-446655440001";
  s.name = "本地 OpenClaw";
  s.host = sample_host();
  s.port = 19000;
  s.token = "samplekey7";
  s.connectionMode = "host-port";
  s.group = "主控制";
  s.tasks = {"通用任务", "对话交互"};
  s.models = {"tc-code-latest", "glm-5", "kimi-k2.5"};
  s.resource = "Linux Server, 8核, 16GB RAM";
  s.status = "online";
  s.lastActive = last_active_stamp();
  d.instances.push_back(std::move(s));
  d.config.theme = "dark";
  d.config.refreshInterval = 10;
  d.config.windowSize = {1400, 900};
  return d;
}

std::string last_active_stamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return text::utc_stamp(std::chrono::floor<std::chrono::seconds>(now).count());
}

Outcome<ConfigData> read_config(const LogSinks& log) {
  auto path_or = config_file_path();
  if (auto* error = std::get_if<std::string>(&path_or)) return std::move(*error);
  const fs::path& path = std::get<fs::path>(path_or);

  // Held until return, so the check for the file, the read, the move aside and the new default
  // form one step for other threads.
  std::lock_guard lock(file_mutex());
  ConfigData result;
  struct stat st;
  // A first start ends in this branch: the default is stored and returned without a log line.
  if (::stat(path.c_str(), &st) != 0) {
    auto saved = save_default(path, result);
    if (auto* error = std::get_if<std::string>(&saved)) return std::move(*error);
    return result;
  }

  std::string text;
  if (const int err = read_file(path, text)) return "读取配置文件失败: " + os_error(err);
  // Unlike a parse failure, this rejects and leaves the file where it is.
  if (!text::is_valid_utf8(text))
    return std::string("读取配置文件失败: stream did not contain valid UTF-8");

  log.out("[DEBUG] 配置文件路径: " + text::quoted_literal(path.string()));
  // Only the length is logged, because the content includes access tokens.
  log.out("[DEBUG] 配置文件内容: " + std::to_string(text.size()));

  auto parsed = parse_config(text);
  if (auto* data = std::get_if<ConfigData>(&parsed)) {
    log.out("[DEBUG] 成功解析 " + std::to_string(data->instances.size()) + " 个实例");
    return std::move(*data);
  }
  log.err("配置文件解析失败 (将创建默认配置): " + std::get<std::string>(parsed));
  log.err("[DEBUG] 解析失败的内容: " + std::to_string(text.size()));
  // A failed move must return before the default is saved, or the save would overwrite the only
  // copy of the user's data.
  if (const int err = keep_unparsable(path)) return "写入配置文件失败: " + os_error(err);
  auto saved = save_default(path, result);
  if (auto* error = std::get_if<std::string>(&saved)) return std::move(*error);
  return result;
}

Outcome<std::monostate> write_config_file(const std::string& json_data) {
  auto path_or = config_file_path();
  if (auto* error = std::get_if<std::string>(&path_or)) return std::move(*error);
  // Parsed before the lock is taken and before the file is touched, so bad input changes nothing
  // on disk.
  auto parsed = parse_config(json_data);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return "解析传入的配置数据失败: " + *error;
  }
  ConfigData& data = std::get<ConfigData>(parsed);
  // Only empty strings are filled in; values the caller supplied are stored as given.
  for (auto& inst : data.instances) {
    if (inst.lastActive.empty()) inst.lastActive = last_active_stamp();
    if (inst.status.empty()) inst.status = "offline";
  }
  std::lock_guard lock(file_mutex());
  return save_config(std::get<fs::path>(path_or), data);
}

}  // namespace orvanta::config

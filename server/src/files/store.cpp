/*
 * Keeps users' files as a database record plus bytes in one directory, and holds the two in step.
 * Store::add writes to a temporary file, records it in a transaction that checks the user's quota,
 * then renames it into place; removal goes the other way, record first and bytes after. A stop
 * between two steps therefore leaves something reconcile can recognise, and the constructor runs
 * it before the store is used. Links are signed with a key loaded at start, and link_valid
 * recomputes the signature instead of looking anything up.
 */
#include "files/store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <system_error>

#include "auth/crypto.h"
#include "storage/private_files.h"
#include "text/utf8.h"

namespace orvanta::files {

namespace fs = std::filesystem;

namespace {

// read_record reads these columns by position, so the order here and there must change together.
constexpr const char* kColumns =
    "SELECT id, user_id, original_name, stored_name, size, mime_type, created_at FROM files ";

FileRecord read_record(const db::Statement& st) {
  return {st.int64(0), st.int64(1), st.text(2), st.text(3), static_cast<std::uint64_t>(st.int64(4)),
          st.text(5),  st.text(6)};
}

std::string image_type(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length that differs from file to file, so the two markers around them are
  // compared separately. RIFF alone would also match WAV audio.
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
    return "image/webp";
  if (head.starts_with("BM")) return "image/bmp";
  return {};
}

// Types outside this list get no extension, and the stored name is then just the hex digits.
std::string extension_for(std::string_view mime) {
  if (mime == "image/png") return ".png";
  if (mime == "image/jpeg") return ".jpg";
  if (mime == "image/gif") return ".gif";
  if (mime == "image/webp") return ".webp";
  if (mime == "image/bmp") return ".bmp";
  if (mime == "application/pdf") return ".pdf";
  if (mime == "text/plain") return ".txt";
  return {};
}

// Takes unsigned char because isalnum is undefined for negative char values, which UTF-8 bytes can
// give.
bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$&-^_.+").find(char(c)) != std::string_view::npos;
}

// The server's signing key: 32 random bytes as hex, made on first start.
std::string load_key(const fs::path& file) {
  std::string key;
  if (std::ifstream in(file); in) std::getline(in, key);
  // Just the length is checked. A missing, empty or cut-off key file falls through to a new key,
  // and links signed with the old key stop working.
  if (key.size() == 64) return key;
  // Loading reads the first line alone, so a damaged line left ahead of the new key would be read
  // in its place at the next start.
  fs::remove(file);
  key = auth::random_hex(32);
  storage::append_private_file(file, key + "\n");
  return key;
}

// The key goes in as its 64 hex characters, not as the 32 bytes they stand for; decoding it first
// would invalidate links already given out. The result is 64 lower-case digits.
std::string hmac_hex(const std::string& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

}  // namespace

// Cuts at the last slash of either kind, so a Windows path works as well: "C:\docs\plan.pdf"
// becomes "plan.pdf", and "up/.." becomes "file". Bytes from 0x80 up pass, which keeps UTF-8
// names. Trimming comes before the dot check so that " .. " is caught too.
std::string clean_name(std::string_view sent) {
  const auto slash = sent.find_last_of("/\\");
  if (slash != std::string_view::npos) sent = sent.substr(slash + 1);
  std::string out;
  for (unsigned char c : sent)
    if (c >= 0x20 && c != 0x7f) out += char(c);
  out = text::trim(out);
  if (out == "." || out == "..") out.clear();
  out = text::cut_chars(out, 255);
  return out.empty() ? "file" : out;
}

std::string media_type_for(std::string_view head, std::string_view declared) {
  if (auto image = image_type(head); !image.empty()) return image;
  // Parameters are cut off before the check: "Text/Plain; charset=utf-8" becomes "text/plain".
  const std::string d = text::ascii_lower(text::trim(declared.substr(0, declared.find(';'))));
  const auto slash = d.find('/');
  const bool plain =
      slash != std::string::npos && slash > 0 && slash + 1 < d.size() &&
      d.find('/', slash + 1) == std::string::npos && d.size() <= 100 &&
      std::all_of(d.begin(), d.end(), [](unsigned char c) { return c == '/' || token_char(c); });
  // An image type counts only when the first bytes prove it, so a declared "image/svg+xml" is kept
  // as a plain byte stream.
  if (!plain || d.starts_with("image/")) return "application/octet-stream";
  return d;
}

// The order matters: reconcile needs both the table and the directory, and the path is made
// absolute so that a later change of working directory does not move it. The callback captures
// this, so the Store must stay at its address for as long as accounts can be deleted.
Store::Store(App& app)
    : app_(app), dir_((fs::absolute(app.options.data_dir) / "files").lexically_normal().string()) {
  app.db.migrate("files.1", {"CREATE TABLE files ("
                             "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                             "  original_name TEXT NOT NULL,"
                             "  stored_name TEXT NOT NULL UNIQUE,"
                             "  size INTEGER NOT NULL,"
                             "  mime_type TEXT NOT NULL,"
                             "  created_at TEXT NOT NULL)",
                             "CREATE INDEX files_user ON files(user_id)"});
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  reconcile();
  key_ = load_key(fs::path(app.options.data_dir) / "files.key");
  app.on_account_delete.push_back(
      [this](db::Connection& c, std::int64_t user) { return forget_user(c, user); });
}

// What a crash or a stop of the last run left behind: uploads cut off, bytes
// whose record never committed or was deleted, records whose bytes never
// arrived.
void Store::reconcile() {
  std::set<std::string> recorded;
  std::vector<std::int64_t> missing;
  app_.db.run([&](db::Connection& c) {
    auto st = c.prepare("SELECT id, stored_name FROM files");
    while (st.step()) {
      recorded.insert(st.text(1));
      if (!fs::exists(dir_ + "/" + st.text(1))) missing.push_back(st.int64(0));
    }
  });
  // Temporary files of running uploads would go as well, so this may run only before uploads
  // start.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const auto name = entry.path().filename().string();
    if (recorded.count(name)) continue;
    if (!name.starts_with(".spool-") && !name.starts_with(".new-"))
      std::cerr << "[files] removing bytes without a record: " << name << std::endl;
    fs::remove(entry.path());
  }
  if (missing.empty()) return;
  std::cerr << "[files] removing " << missing.size() << " record(s) without bytes" << std::endl;
  // Deletes after the scan, when the statement reading the same table is finished.
  app_.db.transaction([&](db::Connection& c) {
    for (const auto id : missing) c.execute("DELETE FROM files WHERE id = ?", id);
  });
}

// The paths are collected before the records go, as nothing names the files afterwards. Unlinking
// waits in the returned function, which owns its copy of the paths, so that a rolled-back account
// delete keeps its bytes.
std::function<void()> Store::forget_user(db::Connection& c, std::int64_t user) {
  std::vector<std::string> paths;
  auto st = c.prepare("SELECT stored_name FROM files WHERE user_id = ?");
  st.bind_all(user);
  while (st.step()) paths.push_back(dir_ + "/" + st.text(0));
  c.execute("DELETE FROM files WHERE user_id = ?", user);
  return [paths = std::move(paths)] {
    for (const auto& path : paths) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        std::cerr << "[files] could not remove " << path << std::endl;
    }
  };
}

FileRecord Store::add(std::int64_t user, std::string_view sent_name, std::string_view declared_type,
                      const std::function<std::string(int)>& fill) {
  const std::string name = auth::random_hex(16);
  // Same directory as the final name, so the rename stays within one file system; the prefix tells
  // reconcile that this is an unfinished upload.
  const std::string tmp = dir_ + "/.new-" + name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "file store");
  // Unlinks the temporary file on each way out until its path is cleared. It does not close fd,
  // hence the catch below.
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{tmp};
  std::string head;
  try {
    head = fill(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  struct stat st {};
  // The bytes are forced to disk before the record is committed, and the size is what the file
  // really holds.
  const bool written = ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  // close comes first in the condition so that it runs even when the sync failed.
  if (::close(fd) != 0 || !written) throw std::runtime_error("file store: write failed");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kFileCap) throw http::HttpError(413, "文件大小超过 50 MB 上限");

  FileRecord f;
  f.user_id = user;
  f.original_name = clean_name(sent_name);
  f.mime_type = media_type_for(head, declared_type);
  f.stored_name = name + extension_for(f.mime_type);
  f.size = size;
  f.created_at = iso_utc(app_.clock.now_ms());
  const std::string final_path = path_of(f);
  app_.db.transaction([&](db::Connection& c) {
    auto used = c.prepare("SELECT COALESCE(SUM(size), 0) FROM files WHERE user_id = ?");
    used.bind_all(user);
    used.step();
    // Reaching the cap exactly is allowed: with 1000 MB used, 24 MB more fits and 30 MB is
    // refused. The throw leaves the transaction before the insert.
    if (static_cast<std::uint64_t>(used.int64(0)) + size > kUserCap)
      throw http::HttpError(413, "存储空间不足：每位用户最多 1 GB");
    c.execute(
        "INSERT INTO files (user_id, original_name, stored_name, size, mime_type, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        user, f.original_name, f.stored_name, static_cast<std::int64_t>(size), f.mime_type,
        f.created_at);
    f.id = c.last_insert_id();
  });
  // The bytes move into place only once the record is stored: a failed commit
  // leaves only the temporary file, which goes with `cleanup`. A stop between
  // the two leaves a record without bytes, which the next start removes.
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    // The database call below may overwrite errno.
    const int saved = errno;
    app_.db.run([&](db::Connection& c) { c.execute("DELETE FROM files WHERE id = ?", f.id); });
    throw std::system_error(saved, std::generic_category(), "file store");
  }
  cleanup.path.clear();
  return f;
}

std::optional<FileRecord> Store::find(std::int64_t user, std::int64_t id) const {
  auto f = find_any(id);
  if (f && f->user_id != user) return std::nullopt;
  return f;
}

// Checks no owner; a caller that serves the result must decide on access itself.
std::optional<FileRecord> Store::find_any(std::int64_t id) const {
  return app_.db.run([&](db::Connection& c) -> std::optional<FileRecord> {
    auto st = c.prepare(std::string(kColumns) + "WHERE id = ?");
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    return read_record(st);
  });
}

std::vector<FileRecord> Store::list(std::int64_t user) const {
  return app_.db.run([&](db::Connection& c) {
    std::vector<FileRecord> out;
    // Ids grow with each insert, so descending id is newest first even when the clock was set
    // back.
    auto st = c.prepare(std::string(kColumns) + "WHERE user_id = ? ORDER BY id DESC");
    st.bind_all(user);
    while (st.step()) out.push_back(read_record(st));
    return out;
  });
}

bool Store::remove(std::int64_t user, std::int64_t id) {
  auto f = find(user, id);
  if (!f) return false;
  // Record first: a stop before the unlink leaves bytes without a record, which the next start
  // removes. An unlink that fails is logged, and the file still counts as removed.
  app_.db.run([&](db::Connection& c) { c.execute("DELETE FROM files WHERE id = ?", id); });
  if (::unlink(path_of(*f).c_str()) != 0 && errno != ENOENT)
    std::cerr << "[files] could not remove the bytes of file " << id << std::endl;
  return true;
}

// For id 7 at second 1700000000 the signed text is "7.1700086400". The dot keeps id and time
// apart, so that id 1 with 23 and id 12 with 3 do not sign the same text.
std::string Store::link_query(std::int64_t id) const {
  const std::string expires = std::to_string(app_.clock.now_s() + kLinkLifetimeSeconds);
  return "expires=" + expires + "&sig=" + hmac_hex(key_, std::to_string(id) + "." + expires);
}

bool Store::link_valid(std::int64_t id, std::string_view expires, std::string_view sig) const {
  // At most 12 digits and nothing else, so stoll below can neither throw nor overflow.
  if (expires.empty() || expires.size() > 12 ||
      !std::all_of(expires.begin(), expires.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const bool signed_ok =
      auth::equal_ct(sig, hmac_hex(key_, std::to_string(id) + "." + std::string(expires)));
  // At second E itself the link has already expired.
  return signed_ok && std::stoll(std::string(expires)) > app_.clock.now_s();
}

}  // namespace orvanta::files

/*
 * Serves the file endpoints: list, upload, paste, delete and download. Both ways of adding a file
 * check its size, then give Store::add a callback that writes the bytes to a descriptor and
 * returns the first 16, so the store gets the head without reading the file back. An upload is
 * copied out of its spooled body on disk, while a pasted image is decoded in memory. The download
 * route is public, so content() itself admits either a link or a bearer token and checks the
 * permission.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "files/files.h"
#include "files/multipart.h"
#include "files/store.h"
#include "http/content_disposition.h"
#include "http/spool_body.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "permissions/store.h"
#include "text/utf8.h"

namespace orvanta::files {

namespace {

// The number of leading bytes that both write callbacks return to the store; a shorter file
// returns what it has.
constexpr std::size_t kHeadBytes = 16;
// Multipart headers and delimiters around the file's content.
constexpr std::size_t kUploadOverhead = 1024 * 1024;
// A pasted image travels base64-encoded inside JSON, in memory.
constexpr std::size_t kPasteBodyLimit = 16 * 1024 * 1024;

// Drops the query and trailing slashes, so "/api/files/upload/?x=1" compares equal to
// "/api/files/upload"; a lone "/" stays. body_limit and spool_dir_for both use it and so agree on
// which target is an upload.
std::string_view path_of_target(std::string_view target) {
  target = target.substr(0, target.find('?'));
  while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
  return target;
}

// write() may accept fewer bytes than asked or be interrupted by a signal, so this loops until all
// n are written. On an error it throws with part of the data already in the file.
void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::system_error(errno, std::generic_category(), "file store");
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Copies bytes [begin, end) of `from` into `fd`; returns the first bytes.
std::string copy_range(const std::string& from, std::uint64_t begin, std::uint64_t end, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), "upload body");
  // Closes the descriptor on every way out, including a throw from write_all.
  std::unique_ptr<int, void (*)(int*)> guard(new int(in), [](int* p) {
    ::close(*p);
    delete p;
  });
  std::array<char, 64 * 1024> buf;
  std::string head;
  for (std::uint64_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - at));
    const ssize_t r = ::pread(in, buf.data(), want, static_cast<off_t>(at));
    // A read of 0 means the file ended before `end`, and it counts as a failure: a shortened copy
    // must not pass for the whole file.
    if (r <= 0) throw std::system_error(errno, std::generic_category(), "upload body");
    // A short first read is topped up by later ones. Reads of 10 and then 16 or more bytes leave
    // 26 in head, which the return cuts to 16.
    if (head.size() < kHeadBytes)
      head.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(r), kHeadBytes));
    write_all(fd, buf.data(), static_cast<std::size_t>(r));
    at += static_cast<std::uint64_t>(r);
  }
  return head.substr(0, kHeadBytes);
}

// Accepts the standard alphabet only: a space, a line break, '-' or '_' gives nothing. Padding is
// optional, because the leftover bits show where the data ends.
std::optional<std::string> decode_base64(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return std::nullopt;
    // acc works as a shift register: old bits fall off the top and only the lowest `bits` are
    // still to be written. For "TWFu" the count goes 6, 12 to 4 ('M'), 10 to 2 ('a'), 8 to 0
    // ('n').
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A final group of two or three characters leaves 4 or 2 bits, which are dropped; a single one
  // leaves 6, too few for a byte.
  if (bits >= 6) return std::nullopt;  // one stray character
  return out;
}

// full_url uses the Host header, so it leads back to the address the client called, and carries
// the link query that content() accepts in place of a bearer token.
json::object record_json(const Store& store, const FileRecord& f, const Request& req) {
  const std::string id = std::to_string(f.id);
  return {{"id", f.id},
          {"original_name", f.original_name},
          {"size", f.size},
          {"mime_type", f.mime_type},
          {"full_url", "http://" + std::string(req.header("host")) + "/api/files/" + id +
                           "/content?" + store.link_query(f.id)},
          {"local_path", store.path_of(f)},
          {"created_at", f.created_at}};
}

Response upload(Store& store, Request& req) {
  if (!req.body_file) throw http::bad_request("缺少文件字段 file");
  // The part is a pair of offsets into the spooled file, so the content is copied in pieces of 64
  // KB and not held whole in memory.
  const auto part =
      find_file_part(req.body_file->path(), req.body_file->size(), req.header("content-type"));
  // The body limit leaves 1 MB for the multipart wrapping, so the file's own size has to be
  // checked here.
  if (part.end - part.begin > kFileCap) throw http::HttpError(413, "文件大小超过 50 MB 上限");
  const auto f = store.add(req.auth().id, part.filename, part.content_type, [&](int fd) {
    return copy_range(req.body_file->path(), part.begin, part.end, fd);
  });
  return Response::json(record_json(store, f, req));
}

Response paste(Store& store, Request& req) {
  const auto fields = req.fields();
  const std::string data = fields.string("data");
  const auto comma = data.find(',');
  // Only the part before the comma is lowered, since base64 is case-sensitive. Without a comma
  // this takes the whole string, and the check below refuses it before comma + 1 is used.
  const std::string meta = text::ascii_lower(data.substr(0, comma));
  if (!meta.starts_with("data:") || comma == std::string::npos || !meta.ends_with(";base64"))
    throw http::bad_request("data 必须是 base64 编码的 data URL");
  auto bytes = decode_base64(std::string_view(data).substr(comma + 1));
  if (!bytes) throw http::bad_request("data 的 base64 内容无效");
  if (bytes->size() > kFileCap) throw http::HttpError(413, "文件大小超过 50 MB 上限");
  // A separate mime_type wins over the one in the URL. "data:image/png;base64" has 21 characters;
  // less 5 for "data:" and 7 for ";base64", 9 remain: "image/png". The checks above ensure at
  // least 12, so the length cannot go below zero.
  const std::string declared =
      fields.opt_string("mime_type").value_or(meta.substr(5, meta.size() - 5 - 7));
  const auto f =
      store.add(req.auth().id, fields.opt_string("filename").value_or(""), declared, [&](int fd) {
        write_all(fd, bytes->data(), bytes->size());
        return bytes->substr(0, kHeadBytes);
      });
  return Response::json(record_json(store, f, req));
}

// Whether the account exists, is active and its role holds files.read.
bool may_read_files(App& app, std::int64_t user_id) {
  return app.db.run([&](db::Connection& c) {
    // Read from the database on each request, so a deactivated account or a changed role also
    // affects links handed out earlier.
    const auto user = auth::find_user(c, user_id);
    if (!user || !user->is_active) return false;
    const auto codes = perm::codes_of_role(c, user->role);
    return std::find(codes.begin(), codes.end(), perm::kFilesRead) != codes.end();
  });
}

Response content(App& app, const Store& store, Request& req) {
  const auto id = req.id_param();
  std::optional<FileRecord> f;
  const auto expires = req.query_value("expires");
  const auto sig = req.query_value("sig");
  // One of the two values is enough to choose the link path; a link missing the other is checked
  // with an empty string and does not fall back to the token.
  if (expires || sig) {
    // Comes before the lookup, so an invalid link gets the same 403 whether or not the file
    // exists.
    if (!store.link_valid(id, expires.value_or(""), sig.value_or("")))
      throw http::forbidden("链接无效或已过期");
    f = store.find_any(id);
    // A link lends its owner's rights, so it ends with them.
    if (f && !may_read_files(app, f->user_id))
      throw http::forbidden("链接已失效：文件所有者已无权访问该文件");
  } else {
    const auto token = req.bearer_token();
    if (token.empty()) throw http::unauthorized("未登录");
    const auto user = app.sessions.resolve(token);
    if (!user) throw http::unauthorized("登录已过期，请重新登录");
    if (!may_read_files(app, user->id)) throw http::forbidden("没有权限执行此操作");
    // Looks up by user and id, unlike find_any above, where the link stands in for the user.
    f = store.find(user->id, id);
  }
  if (!f) throw http::not_found("文件不存在");
  Response r;
  r.content_type = f->mime_type;
  r.file = store.path_of(*f);  // sent from disk in pieces (404 when it cannot be opened)
  const bool image = f->mime_type.starts_with("image/");
  // The content came from a user: nosniff holds the browser to the stored type, the sandbox policy
  // stops a file opened directly from running scripts, and anything but an image is offered as a
  // download.
  r.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "sandbox; default-src 'none'"},
               {"Cache-Control", "private, max-age=3600"},
               {"Content-Disposition",
                http::content_disposition(image ? "inline" : "attachment", f->original_name)}};
  return r;
}

}  // namespace

// Nothing means that this module sets no limit of its own for the target.
std::optional<std::size_t> body_limit(std::string_view target) {
  const auto path = path_of_target(target);
  if (path == "/api/files/upload") return kFileCap + kUploadOverhead;
  if (path == "/api/files/paste") return kPasteBodyLimit;
  return std::nullopt;
}

// Empty for any other target; a paste, for one, is read in memory. The path is made absolute, so a
// later change of working directory does not move it.
std::string spool_dir_for(const std::string& data_dir, std::string_view target) {
  if (path_of_target(target) != "/api/files/upload") return {};
  return (std::filesystem::absolute(data_dir) / "files").lexically_normal().string();
}

void install_files(App& app) {
  // The handlers share ownership, so the store lives as long as the router keeps any of them.
  auto store = std::make_shared<Store>(app);
  auto& r = app.router;
  const auto read = Access::need(perm::kFilesRead);
  const auto write = Access::need(perm::kFilesWrite);
  r.get("/api/files", read, [store](Request& req) {
    json::array files;
    for (const auto& f : store->list(req.auth().id)) files.push_back(record_json(*store, f, req));
    return Response::json({{"files", std::move(files)}});
  });
  r.post("/api/files/upload", write, [store](Request& req) { return upload(*store, req); });
  r.accept_body_type("POST", "/api/files/upload", "multipart/form-data");
  r.post("/api/files/paste", write, [store](Request& req) { return paste(*store, req); });
  r.del("/api/files/{id}", write, [store](Request& req) {
    if (!store->remove(req.auth().id, req.id_param())) throw http::not_found("文件不存在");
    return Response::message("文件已删除");
  });
  r.get("/api/files/{id}/content", Access::Public,
        [&app, store](Request& req) { return content(app, *store, req); });
}

}  // namespace orvanta::files

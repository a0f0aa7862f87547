// Files users keep on the platform: the `files` table, the bytes under
// <data>/files, names, media types, quotas and signed links.
//
// Bytes are stored under a generated name (32 random hex characters and an
// extension chosen by the server), never under the name sent; the name sent
// is kept only as data (clean_name). Each file belongs to one user; another
// user's file answers 404 as if it did not exist.
//
// Caps: kFileCap per file and kUserCap for all of a user's files; past them
// an upload answers 413 and leaves no bytes behind.
//
// Start-up removes what a stop or crash left half-done: spooled uploads, bytes
// without a record and records without bytes. Deleting an account removes
// its files' bytes with it.
//
// Signed links: GET /api/files/{id}/content?expires=E&sig=S serves the file
// without a token until E (unix seconds) when S is the HMAC-SHA256 of
// "{id}.{E}" under the server's key (<data>/files.key, 0600, made once), and
// only while the file's owner is active and holds files.read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"

namespace orvanta::files {

constexpr std::uint64_t kFileCap = 50ull * 1024 * 1024;
constexpr std::uint64_t kUserCap = 1024ull * 1024 * 1024;
constexpr std::int64_t kLinkLifetimeSeconds = 24 * 3600;

struct FileRecord {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string original_name;
  std::string stored_name;
  std::uint64_t size = 0;
  std::string mime_type;
  std::string created_at;
};

// The name sent without directories, control characters and surrounding
// spaces, at most 255 characters; "file" when nothing is left.
std::string clean_name(std::string_view sent);

// The media type to keep: the image type the first bytes show; otherwise the
// declared type when it is a plain "type/subtype" that does not claim to be an
// image; otherwise "application/octet-stream".
std::string media_type_for(std::string_view head, std::string_view declared);

class Store {
 public:
  explicit Store(App& app);

  const std::string& dir() const { return dir_; }

  // Writes a new file of the user through `fill(fd)` (which returns the first
  // bytes it wrote, for the media type), checks the caps and records it.
  // Throws HttpError 413 over a cap; removes the bytes on every failure.
  FileRecord add(std::int64_t user, std::string_view sent_name, std::string_view declared_type,
                 const std::function<std::string(int fd)>& fill);

  std::optional<FileRecord> find(std::int64_t user, std::int64_t id) const;
  std::optional<FileRecord> find_any(std::int64_t id) const;
  std::vector<FileRecord> list(std::int64_t user) const;
  // False when the user has no such file. Removes the bytes.
  bool remove(std::int64_t user, std::int64_t id);

  // Inside the account delete: drops the user's records; what it returns
  // removes their bytes once the delete committed.
  std::function<void()> forget_user(db::Connection& c, std::int64_t user);

  std::string path_of(const FileRecord& f) const { return dir_ + "/" + f.stored_name; }
  // "expires=…&sig=…" for a link valid kLinkLifetimeSeconds from now.
  std::string link_query(std::int64_t id) const;
  bool link_valid(std::int64_t id, std::string_view expires, std::string_view sig) const;

 private:
  void reconcile();

  App& app_;
  std::string dir_;
  std::string key_;
};

}  // namespace orvanta::files

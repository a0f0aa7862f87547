// Files users keep on the platform (see files/store.h):
//   GET    /api/files/                 the user's files, newest first
//   POST   /api/files/upload           multipart form, one part "file"
//   POST   /api/files/paste            {data: data URL (base64), filename, mime_type}
//   DELETE /api/files/{id}             removes the record and the bytes
//   GET    /api/files/{id}/content     the bytes, to the owner's bearer token or
//                                      to a signed link (full_url)
//
// Upload bodies are written to disk as they arrive (ServerConfig::spool_dir_for
// with spool_dir_for below), so an upload never sits in memory whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"

namespace orvanta::files {

void install_files(App& app);

// The body limit of an upload or paste target; nullopt for other targets.
std::optional<std::size_t> body_limit(std::string_view target);
// The directory upload bodies of `data_dir`'s server are spooled to for
// `target`; "" for targets whose bodies stay in memory.
std::string spool_dir_for(const std::string& data_dir, std::string_view target);

}  // namespace orvanta::files

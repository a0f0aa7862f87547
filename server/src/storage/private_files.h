// Files only the server's own user may read: the data directory holds API
// keys, instance tokens and live sign-in codes.
//
// The data directory is 0700 and every file the server writes in it 0600.
// secure_data_dir fixes both at start-up also for a directory and files left
// with wider modes by an older version (the database with its -wal, -shm and
// -journal files, the text-message outbox, ...). Symbolic links are left alone.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta::storage {

// Creates the directory when missing (parents with the default mode), makes
// it 0700 and takes group and other bits off the regular files directly in it.
// Throws std::filesystem::filesystem_error on failure.
void secure_data_dir(const std::filesystem::path& dir);

// Creates `path` empty with mode 0600 when it does not exist; an existing file
// keeps its contents and loses group and other bits. Throws std::system_error.
void create_private_file(const std::filesystem::path& path);

// Appends `text` to `path`, creating it with mode 0600 when missing.
// Throws std::system_error when the file cannot be opened or written.
void append_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace orvanta::storage

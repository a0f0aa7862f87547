/*
 * Collects a request body piece by piece, in a string or in a uniquely named file. The reader's
 * init picks the target from spool_dir, append follows that choice, and finish closes the
 * descriptor while the file stays until its SpooledFile is destroyed.
 */
#include "http/spool_body.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace orvanta::http {

SpooledFile::SpooledFile(const std::string& dir) {
  std::string name = dir + "/.spool-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "spool file");
  path_.assign(buf.data());
}

SpooledFile::~SpooledFile() {
  finish();
  ::unlink(path_.c_str());
}

bool SpooledFile::append(const char* data, std::size_t n) {
  while (n > 0) {
    // A write may take only part of the data: if 60 of 100 bytes go out, the loop retries with the
    // remaining 40.
    const ssize_t w = ::write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
    size_ += static_cast<std::uint64_t>(w);
  }
  return true;
}

void SpooledFile::finish() {
  if (fd_ >= 0) ::close(fd_);
  // The destructor calls finish again, so the reset keeps a descriptor from being closed twice.
  fd_ = -1;
}

void SpoolBody::reader::init(const boost::optional<std::uint64_t>& length,
                             boost::beast::error_code& ec) {
  ec = {};
  if (body_.spool_dir.empty()) {
    // Only a declared length below 64 MiB is reserved up front; a larger or unknown one lets the
    // string grow as data arrives.
    if (length && *length < (std::uint64_t{1} << 26)) body_.text.reserve(*length);
    return;
  }
  try {
    body_.file = std::make_shared<SpooledFile>(body_.spool_dir);
  } catch (const std::system_error& e) {
    ec = e.code();
  }
}

bool SpoolBody::reader::append(const char* data, std::size_t n, boost::beast::error_code& ec) {
  if (!body_.file) {
    body_.text.append(data, n);
    return true;
  }
  if (body_.file->append(data, n)) return true;
  ec = std::make_error_code(std::errc::io_error);
  return false;
}

void SpoolBody::reader::finish(boost::beast::error_code& ec) {
  ec = {};
  if (body_.file) body_.file->finish();
}

}  // namespace orvanta::http

// A request body that is either kept in memory or written to a file as it
// arrives, so that a large upload never sits in memory whole.
//
// The session decides per request, once the header is in: it sets
// `spool_dir` of the body and the parser then writes the body to a new file
// there (mode 0600, name ".spool-XXXXXX"). The file belongs to the
// SpooledFile: it is removed when the last holder lets go of it, so an upload
// that fails half way, is refused or has been handled leaves nothing behind.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace orvanta::http {

class SpooledFile {
 public:
  // Creates the file in `dir`; throws std::system_error on failure.
  explicit SpooledFile(const std::string& dir);
  ~SpooledFile();
  SpooledFile(const SpooledFile&) = delete;
  SpooledFile& operator=(const SpooledFile&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Appends bytes; false when the disk refused them.
  bool append(const char* data, std::size_t n);
  // Closes the descriptor once the body is complete.
  void finish();

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct SpoolBody {
  struct value_type {
    std::string text;                   // the body when kept in memory
    std::string spool_dir;              // set before the body arrives: write it here
    std::shared_ptr<SpooledFile> file;  // the body's file when spooled
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec);

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b = *it;
        if (!append(static_cast<const char*>(b.data()), b.size(), ec)) return n;
        n += b.size();
      }
      return n;
    }

    void finish(boost::beast::error_code& ec);

   private:
    bool append(const char* data, std::size_t n, boost::beast::error_code& ec);
    value_type& body_;
  };
};

}  // namespace orvanta::http

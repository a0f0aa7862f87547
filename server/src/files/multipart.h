// Finds the "file" part of a multipart/form-data body that has been spooled
// to disk (http/spool_body.h), without reading the body into memory.
//
// The body must hold delimited parts and the closing delimiter; each part's
// header ends within its first 16 KB. Exactly one part named "file" must be
// present. Anything else — no boundary, a body cut off before the closing
// delimiter, a part without header end, no or two "file" parts — throws
// HttpError 400 with a Chinese detail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::files {

struct FilePart {
  std::string filename;      // as sent (quotes removed), not yet cleaned
  std::string content_type;  // as sent, "" when absent
  std::uint64_t begin = 0;   // the content's byte range in the body file
  std::uint64_t end = 0;
};

// `content_type` is the request's Content-Type header.
FilePart find_file_part(const std::string& body_path, std::uint64_t body_size,
                        std::string_view content_type);

// The boundary parameter of a multipart Content-Type, "" when absent or invalid.
std::string multipart_boundary(std::string_view content_type);

}  // namespace orvanta::files

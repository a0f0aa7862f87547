/*
 * Locates the uploaded file inside a form body lying on disk and reports its byte range, so that
 * the content can be copied later without parsing. find_file_part takes the boundary from the
 * Content-Type, has find_all collect the delimiter offsets in one pass, then walks the gaps
 * between neighbouring delimiters and reads a gap's header with read_part_header. Offsets stay in
 * BodyView's shifted numbering until the result is filled in, where 2 is subtracted. Bad input
 * ends in malformed, which throws.
 */
#include "files/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "http/errors.h"
#include "http/request_guard.h"
#include "text/utf8.h"

namespace orvanta::files {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxParts = 64;

[[noreturn]] void malformed(std::string_view why) { throw http::bad_request(std::string(why)); }

// The body as if it began with "\r\n", so that the first delimiter looks like
// every later one. Offsets below are in this view; file offset = view - 2.
class BodyView {
 public:
  // A throw from the constructor skips the destructor, so close does not see a descriptor that
  // failed to open.
  BodyView(const std::string& path, std::uint64_t size) : size_(size + 2) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) malformed("上传内容无法读取");
  }
  ~BodyView() { ::close(fd_); }
  BodyView(const BodyView&) = delete;
  BodyView& operator=(const BodyView&) = delete;

  std::uint64_t size() const { return size_; }

  // Returns fewer than n bytes when the view ends first, and "" at or past its end, so callers may
  // probe beyond the last byte. The two made-up bytes come first and the rest from the file:
  // read(0, 4) on a file starting with "--ab" gives "\r\n--".
  std::string read(std::uint64_t at, std::size_t n) const {
    std::string out;
    if (at >= size_) return out;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
    for (; at < 2 && n > 0; ++at, --n) out += at == 0 ? '\r' : '\n';
    const std::size_t head = out.size();
    out.resize(head + n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r =
          ::pread(fd_, out.data() + head + got, n - got, static_cast<off_t>(at - 2 + got));
      // A file shorter than the size given to the constructor ends here too, since pread then
      // returns 0.
      if (r <= 0) malformed("上传内容无法读取");
      got += static_cast<std::size_t>(r);
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_;
};

// Every place where `needle` starts, in order, not overlapping.
std::vector<std::uint64_t> find_all(const BodyView& body, const std::string& needle) {
  std::vector<std::uint64_t> hits;
  std::string carry;
  std::uint64_t pos = 0;
  while (pos < body.size()) {
    // The block starts with the tail of the one before, so a needle split across two reads is
    // still found whole.
    std::string block = carry + body.read(pos, kChunk);
    const std::uint64_t base = pos - carry.size();
    pos = base + block.size();
    std::size_t from = 0;
    // Carried bytes may belong to the last hit; the search resumes behind it to keep hits from
    // overlapping.
    if (!hits.empty() && hits.back() + needle.size() > base)
      from = static_cast<std::size_t>(hits.back() + needle.size() - base);
    for (auto i = block.find(needle, from); i != std::string::npos;
         i = block.find(needle, i + needle.size())) {
      hits.push_back(base + i);
      // 64 parts need 65 delimiters, the closing one included.
      if (hits.size() > kMaxParts + 1) malformed("表单分段过多");
    }
    // One byte less than the needle: enough for any split needle, too short to hold a whole one
    // that would be found twice.
    const std::size_t keep = std::min(block.size(), needle.size() - 1);
    carry = block.substr(block.size() - keep);
  }
  return hits;
}

// Splits `a=1; b="x"` into lower-case names and unquoted values.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t eq = s.find_first_of("=;", i);
    std::string name = text::ascii_lower(text::trim(s.substr(i, eq - i)));
    // A name without '=' gets an empty value: `form-data; name="file"` yields ("form-data", "")
    // and then ("name", "file").
    if (eq == std::string_view::npos || s[eq] == ';') {
      out.emplace_back(std::move(name), "");
      i = eq == std::string_view::npos ? s.size() : eq + 1;
      continue;
    }
    i = eq + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      // Browsers send a backslash as it is (a Windows path), never as an escape.
      for (++i; i < s.size() && s[i] != '"'; ++i) value += s[i];
      if (i >= s.size()) malformed("表单分段头无效");
      // Text between the closing quote and the next ';' is dropped. A ';' inside the quotes is
      // already part of the value.
      i = s.find(';', i);
    } else {
      std::size_t end = s.find(';', i);
      value = text::trim(s.substr(i, end - i));
      i = end;
    }
    out.emplace_back(std::move(name), std::move(value));
    if (i != std::string_view::npos)
      ++i;
    else
      i = s.size();
  }
  return out;
}

struct PartHeader {
  std::optional<std::string> name;
  std::optional<std::string> filename;
  std::string content_type;
  std::size_t length = 0;  // bytes of the header including the blank line
};

PartHeader read_part_header(const BodyView& body, std::uint64_t begin, std::uint64_t end) {
  const std::string head =
      body.read(begin, static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, kMaxHeader)));
  PartHeader h;
  std::size_t stop;
  // A part without header lines begins with its blank line.
  if (head.starts_with("\r\n")) {
    stop = 0;
  } else {
    stop = head.find("\r\n\r\n");
    if (stop == std::string::npos) malformed("表单分段头无效");
    stop += 2;
  }
  // stop keeps the line break of the last header line but not the blank line: for "A: b\r\n\r\n"
  // find gives 4, stop is 6 and length is 8.
  h.length = stop + 2;
  std::string_view lines(head.data(), stop);
  while (!lines.empty()) {
    const std::size_t nl = lines.find("\r\n");
    std::string_view line = lines.substr(0, nl);
    lines = nl == std::string_view::npos ? std::string_view{} : lines.substr(nl + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) malformed("表单分段头无效");
    const std::string field = text::ascii_lower(text::trim(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (field == "content-type") {
      h.content_type = text::trim(value);
    } else if (field == "content-disposition") {
      auto params = parameters(value);
      if (params.empty() || params.front().first != "form-data") malformed("表单分段头无效");
      for (auto& [k, v] : params) {
        if (k == "name") h.name = v;
        if (k == "filename") h.filename = v;
      }
    }
  }
  return h;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (http::media_type(content_type) != "multipart/form-data" || semi == std::string_view::npos)
    return {};
  for (auto& [k, v] : parameters(content_type.substr(semi + 1))) {
    if (k != "boundary") continue;
    // 70 characters is the longest boundary the multipart standard allows.
    if (v.empty() || v.size() > 70) return {};
    for (unsigned char c : v)
      if (c < 0x20 || c > 0x7e) return {};
    return v;
  }
  return {};
}

FilePart find_file_part(const std::string& body_path, std::uint64_t body_size,
                        std::string_view content_type) {
  const std::string boundary = multipart_boundary(content_type);
  if (boundary.empty()) malformed("请求不是有效的 multipart/form-data 表单");
  const BodyView body(body_path, body_size);
  const std::string delimiter = "\r\n--" + boundary;
  const auto hits = find_all(body, delimiter);

  std::optional<FilePart> found;
  bool closed = false;
  for (std::size_t i = 0; i < hits.size() && !closed; ++i) {
    const std::uint64_t after = hits[i] + delimiter.size();
    std::string tail = body.read(after, 2);
    if (tail == "--") {
      closed = true;
      break;
    }
    // Transport padding may follow a delimiter before its line break.
    std::uint64_t begin = after;
    for (std::string c = body.read(begin, 1); c == " " || c == "\t"; c = body.read(begin, 1))
      ++begin;
    // Without a line break here, or a later delimiter to end the part, closed stays false and the
    // body is refused below as incomplete.
    if (body.read(begin, 2) != "\r\n" || i + 1 >= hits.size()) break;
    begin += 2;
    const std::uint64_t end = hits[i + 1];
    const PartHeader h = read_part_header(body, begin, end);
    if (h.name != "file") continue;
    if (found) malformed("只能上传一个文件");
    FilePart part;
    part.filename = h.filename.value_or("");
    part.content_type = h.content_type;
    // Back from view offsets to file offsets. An empty file gives begin == end.
    part.begin = begin + h.length - 2;
    part.end = end - 2;
    // Two delimiters sharing one line break put begin past end; such a part has no room for a
    // header.
    if (part.begin > part.end) malformed("表单分段头无效");
    found = std::move(part);
  }
  if (!closed) malformed("上传内容不完整");
  if (!found) malformed("缺少文件字段 file");
  return *found;
}

}  // namespace orvanta::files

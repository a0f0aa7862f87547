/*
 * Turns response bytes into UTF-8. decode_body looks for a byte-order mark first; without one it
 * takes the label from charset_of, maps it with iconv_name and passes the bytes to convert. Labels
 * that are not in the table, and encodings iconv cannot open, go to the lossy UTF-8 path instead.
 * Bad input does not stop decoding: it turns into replacement characters.
 */
#include "commands/http/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "commands/common/text.h"

namespace orvanta::http {

namespace {

std::string lower_trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // The early return guarantees a last character too: " GBK " has first 1 and last 3, so three
  // characters remain.
  s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Labels a web page may use, mapped to the iconv name of the decoder browsers
// use for them. Anything not listed decodes as UTF-8.
const char* iconv_name(const std::string& label) {
  // Labels are compared exactly, so entries must be lower case like the text charset_of returns.
  // Several map to a superset of the named set, such as gb2312 to GB18030, which also decodes
  // characters outside the narrower set.
  static constexpr std::pair<std::string_view, const char*> kLabels[] = {
      {"gbk", "GB18030"},
      {"gb2312", "GB18030"},
      {"gb_2312-80", "GB18030"},
      {"x-gbk", "GB18030"},
      {"chinese", "GB18030"},
      {"csgb2312", "GB18030"},
      {"iso-ir-58", "GB18030"},
      {"gb18030", "GB18030"},
      {"big5", "BIG5-HKSCS"},
      {"big5-hkscs", "BIG5-HKSCS"},
      {"x-x-big5", "BIG5-HKSCS"},
      {"shift_jis", "CP932"},
      {"shift-jis", "CP932"},
      {"sjis", "CP932"},
      {"windows-31j", "CP932"},
      {"x-sjis", "CP932"},
      {"euc-jp", "EUC-JP"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"euc-kr", "CP949"},
      {"ks_c_5601-1987", "CP949"},
      {"utf-16", "UTF-16LE"},
      {"utf-16le", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"iso-8859-1", "CP1252"},
      {"latin1", "CP1252"},
      {"us-ascii", "CP1252"},
      {"ascii", "CP1252"},
      {"windows-1252", "CP1252"},
      {"iso-8859-2", "ISO-8859-2"},
      {"iso-8859-5", "ISO-8859-5"},
      {"iso-8859-15", "ISO-8859-15"},
      {"windows-1250", "CP1250"},
      {"windows-1251", "CP1251"},
      {"koi8-r", "KOI8-R"},
      {"koi8-u", "KOI8-U"},
  };
  for (const auto& [name, iconv] : kLabels) {
    if (label == name) return iconv;
  }
  return nullptr;
}

// Converts with iconv, replacing each code unit it cannot decode with U+FFFD.
std::string convert(std::string_view bytes, const char* from) {
  // The number of bytes to skip after an error. UTF-16 must move by two, or every later unit would
  // be read out of step.
  const std::size_t unit = std::string_view(from).rfind("UTF-16", 0) == 0 ? 2 : 1;
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::utf8_lossy(bytes);
  std::string out;
  char buf[4096];
  // iconv wants a non-const pointer but only advances it; the input bytes are not modified.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Appended before the result is checked, because iconv may have converted a good stretch
    // before it stopped.
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) break;
    // The output buffer was full: the input position is kept and the next round starts with an
    // empty buffer.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut short at the end): skip one code unit.
    out += "\xEF\xBF\xBD";
    // Capped by what is left, so an odd last byte in UTF-16 skips 1 and not 2.
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    // Returns the converter to its initial state, so a shift sequence seen before the error does
    // not affect what follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  std::size_t dst_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);  // flush shift state
  out.append(buf, static_cast<std::size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    // On the last parameter `next` is npos and the length becomes huge; substr clamps it to the
    // end.
    const std::string_view param = content_type.substr(pos + 1, next - pos - 1);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower_trimmed(param.substr(0, eq)) == "charset") {
      std::string value = lower_trimmed(param.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    pos = next;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  // The marks are tested before the label, so they win over it. substr tolerates bodies shorter
  // than the mark.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return text::utf8_lossy(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return convert(bytes.substr(2), "UTF-16LE");
  if (bytes.substr(0, 2) == "\xFE\xFF") return convert(bytes.substr(2), "UTF-16BE");
  const char* from = iconv_name(charset_of(content_type));
  return from ? convert(bytes, from) : text::utf8_lossy(bytes);
}

}  // namespace orvanta::http

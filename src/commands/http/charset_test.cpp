/*
 * Table-driven checks of the two public functions: finding the charset label in a header value,
 * and decoding bytes under a label, a byte-order mark or neither. Each failure prints the header
 * value or the case name.
 */
#include "commands/http/charset.h"

#include <gtest/gtest.h>

namespace orvanta::http {
namespace {

TEST(Charset, FindsTheParameter) {
  // The cases cover letter case, quotes, spaces around '=', a parameter before the charset, and
  // values with no charset at all.
  const struct {
    const char* content_type;
    const char* charset;
  } cases[] = {{"text/html; charset=GBK", "gbk"},
               {"text/html;CharSet=\"utf-8\" ; q=1", "utf-8"},
               {"application/json", ""},
               {"text/plain; format=flowed; charset = big5", "big5"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
}

TEST(Charset, DecodesToUtf8) {
  // Literals such as "a\xff\xfe" and "b" are split because a hex escape would otherwise swallow
  // the following b.
  const struct {
    const char* name;
    // The UTF-16 cases give explicit lengths. With 5 bytes, the mark takes two, 2D 4E gives one
    // character and the lone 87 becomes one U+FFFD.
    std::string bytes;
    const char* content_type;
    std::string text;
  } cases[] = {
      {"no charset", "中文", "text/plain", "中文"},
      {"unknown charset", "中文", "text/plain; charset=klingon", "中文"},
      {"malformed UTF-8",
       "a\xff\xfe"
       "b",
       "",
       "a\uFFFD\uFFFD"
       "b"},
      {"GBK", "\xd6\xd0\xce\xc4", "text/html; charset=gbk", "中文"},
      {"gb2312 label", "\xd6\xd0\xce\xc4", "text/html; charset=GB2312", "中文"},
      {"GBK with a bad trail byte", "\xd6 \xce\xc4", "text/html; charset=gbk", "\uFFFD 文"},
      {"GBK cut short", "\xd6\xd0\xce", "text/html; charset=gbk", "中\uFFFD"},
      {"latin1", "caf\xe9", "text/plain; charset=iso-8859-1", "café"},
      {"UTF-8 BOM beats the label", "\xEF\xBB\xBF中文", "text/plain; charset=gbk", "中文"},
      {"UTF-16LE BOM", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "text/plain", "中文"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "", "中文"},
      {"UTF-16 odd tail", std::string("\xFF\xFE\x2D\x4E\x87", 5), "", "中\uFFFD"},
      {"empty", "", "text/plain; charset=gbk", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.name;
}

}  // namespace
}  // namespace orvanta::http

/*
 * Checks the text helpers against fixed inputs: UTF-8 at its limits, mixed escapes, and times
 * around the epoch.
 */
#include "commands/common/text.h"

#include <gtest/gtest.h>

namespace orvanta::text {
namespace {

// The number of U+FFFD shows how far each bad part reaches. ED A0 80 gives three, since A0 is
// already out of range after ED and each byte then fails alone. E4 B8 gives one, being a correct
// start that is cut short.
TEST(Utf8, ValidatesAndReplacesMaximalIllFormedParts) {
  const struct {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain 中文 😀", true, "plain 中文 😀"},
      {"", true, ""},
      {"a\xff"
       "b",
       false,
       "a\uFFFD"
       "b"},
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xe4\xb8", false, "\uFFFD"},                            // truncated at the end
      {"\xe4\xb8x", false, "\uFFFDx"},                          // truncated in the middle
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(QuotedLiteral, EscapesLikeAStringLiteral) {
  EXPECT_EQ(quoted_literal("/home/a b/数据/x.json"), "\"/home/a b/数据/x.json\"");
  EXPECT_EQ(quoted_literal("q\"b\\n\nt\t\x01"), R"("q\"b\\n\nt\t\u{1}")");
}

TEST(UtcStamp, FormatsSecondsAndClampsBeforeTheEpoch) {
  EXPECT_EQ(utc_stamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_stamp(-5), "1970-01-01T00:00:00Z");
  // Single-digit month, day, hour, minute and second show the zero padding.
  EXPECT_EQ(utc_stamp(1775466303), "2026-04-06T09:05:03Z");
}

}  // namespace
}  // namespace orvanta::text

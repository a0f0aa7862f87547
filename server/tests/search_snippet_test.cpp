// The text shown for a search result and where its matches are, counted as a
// browser counts string positions (UTF-16 code units).
#include <gtest/gtest.h>

#include "search/snippet.h"

namespace {

using orvanta::search::make_snippet;
using Matches = std::vector<std::pair<std::size_t, std::size_t>>;

// The count is copies, not bytes: 300 copies of 甲 are 900 bytes of UTF-8 but 300 UTF-16 units. A
// count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// The parts may view temporaries such as the result of repeat(): those live until the whole call
// expression ends, and the joined text is a copy of its own.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out.append(part);
  return out;
}

TEST(SearchSnippetTest, WindowsAndOffsets) {
  // Matches are {start, length} pairs into the snippet, not into the text. In the long cut the
  // window is 30 + 2 + 128 = 160 units, and the leading … moves the match from 30 to 31.
  const struct {
    const char* what;
    std::string text, query, snippet;
    Matches matches;
  } cases[] = {
      {"characters outside the basic plane count twice",
       "😀😀前缀人工智能",
       "人工智能",
       "😀😀前缀人工智能",
       {{6, 4}}},
      {"a match holding such a character", "a😀b", "😀b", "a😀b", {{1, 3}}},
      {"ASCII letters without case, every match",
       "ABC abc AbC",
       "abc",
       "ABC abc AbC",
       {{0, 3}, {4, 3}, {8, 3}}},
      {"a long text is cut around the first match",
       cat({repeat("甲", 300), "目标", repeat("乙", 300)}),
       "目标",
       cat({"…", repeat("甲", 30), "目标", repeat("乙", 128), "…"}),
       {{31, 2}}},
      {"near the end the window keeps its length",
       cat({repeat("甲", 100), "目标", repeat("乙", 100)}),
       "目标",
       cat({"…", repeat("甲", 58), "目标", repeat("乙", 100)}),
       {{59, 2}}},
      {"line breaks and tabs become spaces",
       "第一行\n目标\t完",
       "目标",
       "第一行 目标 完",
       {{4, 2}}},
      {"no match: the start of the text", repeat("x", 200), "yz", cat({repeat("x", 160), "…"}), {}},
      {"a match cut off by the window is not marked", cat({"x", repeat("ab", 100)}), "ab",
       cat({"x", repeat("ab", 79), "a…"}),
       [] {
         Matches m;
         // The window holds x, 79 whole pairs and the a of the 80th: 1 + 158 + 1 = 160. The last
         // marked pair starts at 1 + 2 * 78 = 157.
         for (std::size_t i = 0; i < 79; ++i) m.emplace_back(1 + 2 * i, 2);
         return m;
       }()},
  };
  for (const auto& k : cases) {
    const auto s = make_snippet(k.text, k.query);
    EXPECT_EQ(s.text, k.snippet) << k.what;
    EXPECT_EQ(s.matches, k.matches) << k.what;
  }
}

}  // namespace

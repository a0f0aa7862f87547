// The text shown for a search result: a window of a record's text around the
// first match, with every match inside it as [start, length] in UTF-16 code
// units (what a browser's string slicing counts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::search {

inline constexpr std::size_t kSnippetChars = 160;
inline constexpr std::size_t kCharsBeforeMatch = 30;

struct Snippet {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> matches;
};

// Byte offsets of the non-overlapping occurrences of `query` in `text`, ASCII
// letters compared without case.
std::vector<std::size_t> find_matches(std::string_view text, std::string_view query);

// The window of `text` around its first match (its start when there is
// none), line breaks shown as spaces, "…" where text was cut off.
Snippet make_snippet(std::string_view text, std::string_view query);

}  // namespace orvanta::search

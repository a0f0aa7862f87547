/*
 * Cuts a window out of a text around its first match and reports the matches inside it. Three
 * units meet here: find_matches works in bytes, the window is measured in characters, and the
 * reported ranges count UTF-16 units. char_starts and utf16_length convert between them.
 */
#include "search/snippet.h"

#include <algorithm>

#include "text/utf8.h"

namespace orvanta::search {

namespace {

constexpr std::string_view kEllipsis = "…";

// UTF-16 code units of a UTF-8 text (a four-byte character takes two).
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto n = text::utf8_length(static_cast<unsigned char>(text[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

// Byte offset of every character of `text`, and its size at the end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();
       i += text::utf8_length(static_cast<unsigned char>(text[i])))
    starts.push_back(i);
  // The extra entry makes starts[chars] valid, so a window reaching the end of the text needs no
  // special case. An empty text gives {0}.
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::vector<std::size_t> find_matches(std::string_view text, std::string_view query) {
  std::vector<std::size_t> out;
  // An empty needle would be found again at the same offset for ever, since the search advances by
  // its size.
  if (query.empty()) return out;
  // Lowering only ASCII letters keeps the byte lengths, so offsets found in `hay` also hold in
  // `text`.
  const auto hay = text::ascii_lower(text), needle = text::ascii_lower(query);
  for (auto at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + needle.size()))
    out.push_back(at);
  return out;
}

Snippet make_snippet(std::string_view text, std::string_view query) {
  const auto starts = char_starts(text);
  const std::size_t chars = starts.size() - 1;
  const auto found = find_matches(text, query);
  std::size_t first = 0, match_chars = 0;
  if (!found.empty()) {
    first = std::lower_bound(starts.begin(), starts.end(), found.front()) - starts.begin();
    match_chars = text::char_count(query);
  }
  std::size_t from = first > kCharsBeforeMatch ? first - kCharsBeforeMatch : 0;
  // Near the end the window moves back to stay full. In a text of 500 characters a match at 100
  // gives 70 to 230, while one at 480 gives 340 to 500 instead of starting at 450.
  if (chars > kSnippetChars) from = std::min(from, chars - kSnippetChars);
  // A query longer than the window widens it: a 200-character match at 100 gives 70 to 300.
  const std::size_t to = std::min(chars, std::max(from + kSnippetChars, first + match_chars));
  const std::size_t lo = starts[from], hi = starts[to];

  Snippet out;
  if (from > 0) out.text = kEllipsis;
  const std::size_t body_at = out.text.size();
  out.text += text.substr(lo, hi - lo);
  // One byte replaces one byte, so the match offsets computed below stay right.
  std::replace_if(
      out.text.begin() + body_at, out.text.end(),
      [](char ch) { return ch == '\n' || ch == '\r' || ch == '\t'; }, ' ');
  if (to < chars) out.text += kEllipsis;
  const std::string_view shown(out.text);
  for (const auto at : found) {
    // A match cut by an edge of the window is left out.
    if (at < lo || at + query.size() > hi) continue;
    const auto start = utf16_length(shown.substr(0, body_at + (at - lo)));
    out.matches.emplace_back(start, utf16_length(text.substr(at, query.size())));
  }
  return out;
}

}  // namespace orvanta::search

/*
 * Stateless helpers that work on raw bytes: cut_chars steps from lead byte to lead byte with
 * utf8_length, while blank and trim share one whitespace set.
 */
#include "text/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

namespace orvanta::text {

namespace {
constexpr std::string_view kSpace = " \t\r\n";
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

bool valid_utf8(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    // Moves i past the sequence it reads and makes c negative when that is ill-formed.
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  // Counts every byte except continuation bytes (10xxxxxx), so E4 BD A0 counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && n < max_chars; ++n) {
    // A lead byte E4 as the last byte would step 3; min stops pos at the end.
    pos = std::min(text.size(), pos + utf8_length(static_cast<unsigned char>(text[pos])));
  }
  return std::string(text.substr(0, pos));
}

bool blank(std::string_view text) {
  return text.find_first_not_of(kSpace) == std::string_view::npos;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, hence the unsigned char cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace orvanta::text

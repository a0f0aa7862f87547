// Small helpers for the UTF-8 texts the server reads and writes: counting and
// cutting by characters rather than bytes, and the blank and case rules that
// the request checks share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::text {

// Bytes of the character whose first byte is `lead`; a stray continuation
// byte counts as a character of its own.
std::size_t utf8_length(unsigned char lead);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The number of UTF-8 characters of a text.
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of a text.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Nothing but spaces, tabs and line breaks (or nothing at all).
bool blank(std::string_view text);

// Spaces, tabs and line breaks removed from both ends.
std::string trim(std::string_view text);

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace orvanta::text

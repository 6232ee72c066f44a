#pragma once
// Text helpers for what the engine prints and for file names: UTF-8 with invalid bytes
// replaced, Unicode white space, and lengths counted in characters (Unicode scalar values).
// Pure functions; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tf::text {

// Valid UTF-8 stays as it is; each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_space(char32_t c);  // Unicode White_Space
// Trims Unicode white space at both ends (input must be valid UTF-8).
std::string_view trim(std::string_view s);
// Words separated by runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s);
// Lines split at "\n"; a "\r" before the "\n" is dropped. A final empty piece is kept.
std::vector<std::string_view> lines(std::string_view s);

std::size_t char_count(std::string_view utf8);
// The first `n` characters.
std::string_view first_chars(std::string_view utf8, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view fit_bytes(std::string_view utf8, std::size_t max_bytes);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace tf::text

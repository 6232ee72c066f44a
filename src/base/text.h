#pragma once
// Text helpers for outside text (what the engine prints, file names, the environment): UTF-8
// checked or with invalid bytes replaced, Unicode white space, lengths counted in characters
// (Unicode scalar values), and ASCII case. Pure functions; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tf::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view bytes);
// Valid UTF-8 stays as it is; each invalid sequence (a lead byte with the continuation bytes
// that could belong to it) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space at both ends (input must be valid UTF-8).
std::string_view trim(std::string_view s);
// Words separated by runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s);
// Lines split at "\n"; a "\r" before the "\n" is dropped. A final empty piece is kept.
std::vector<std::string_view> lines(std::string_view s);

// The first `n` characters.
std::string_view first_chars(std::string_view utf8, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view fit_bytes(std::string_view utf8, std::size_t max_bytes);

// Whether `c` is an ASCII letter or digit.
constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// `s` with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// `s` in lower case for a search that ignores case: the capital letters of Latin (ASCII,
// Latin-1, Latin Extended-A), Greek and Cyrillic become small ones, every other character and
// every byte that is not UTF-8 stays as it is. Not the whole of Unicode's folding: the scripts
// of the languages Tonefold is translated into (the others have no case).
std::string fold_case(std::string_view s);

}  // namespace tf::text

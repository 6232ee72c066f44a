#pragma once
// The history of converted files: history.json in the data folder, newest first, at most 5000.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

inline constexpr std::size_t kHistoryLimit = 5000;
// A history at its limit of entries is about 1.5 MB; a larger file was not written by us and
// is not read (it counts as unreadable, so as an empty history).
inline constexpr std::size_t kMaxHistoryFileBytes = 16 * 1024 * 1024;

// The entries of a history.json text, newest first; empty when the text is not a JSON array
// (or nests deeper than kMaxJsonDepth). Elements are kept as they are, whatever they hold.
std::vector<Json> parse_history(std::string_view text);

// Each operation takes the history lock for its whole read-change-write. None reports errors.
void history_add(const std::string& src, const std::string& file, const std::string& format,
                 std::uint32_t bitrate, std::uint64_t size);
Json history_list();  // array, each entry with `exists`
void history_remove(const std::string& file);
void history_clear();

// The entries of history.json's text; not JSON or not an array: none.
std::vector<Json> parse_history(std::string_view text);

}  // namespace tf

#pragma once
// The history of converted files: history.json in the data folder, newest first, at most 5000.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

inline constexpr std::size_t kHistoryLimit = 5000;

// Each operation takes the history lock for its whole read-change-write. None reports errors.
void history_add(const std::string& src, const std::string& file, const std::string& format,
                 std::uint32_t bitrate, std::uint64_t size);
Json history_list();  // array, each entry with `exists`
void history_remove(const std::string& file);
void history_clear();

// The entries of history.json's text; not JSON or not an array: none.
std::vector<Json> parse_history(std::string_view text);

}  // namespace tf

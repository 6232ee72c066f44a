#pragma once
// The history of converted files: history.json in the data folder, newest first, at most 5000.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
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

// The history store: history.json at `file`. Each operation takes the store's lock for its
// whole read-change-write, so two jobs finishing at once both land in the file. None reports
// errors.
class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path file) : file_(std::move(file)) {}
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void add(const std::string& src, const std::string& file, const std::string& format,
           std::uint32_t bitrate, std::uint64_t size);
  Json list();  // array, each entry with `exists`
  void remove(const std::string& file);
  void clear();
  // The `file` of every entry that has one as text (nothing is looked up on disk).
  std::set<std::string> files();

 private:
  std::vector<Json> load() const;  // with mutex_ held

  std::mutex mutex_;
  const std::filesystem::path file_;
};

}  // namespace tf

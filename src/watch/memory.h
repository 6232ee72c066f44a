#pragma once
// What the watch remembers across runs (watched.json in the data folder): each file of a
// watched folder it has dealt with, by path, size, time of last write and identity, and the
// folders it has listed when their watching began. A file is dealt with when it was there
// before its folder was watched, when it was converted, when it failed or was stopped by the
// user, and when it is an output of Tonefold's: as long as it stays as it was, it is never
// taken again. A file that changes is a new arrival.
//
// Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "watch/arrivals.h"

namespace tf {

enum class Seen { present, done, failed, stopped, output };

// The most files remembered (the oldest go first beyond it) and the largest file read.
inline constexpr std::size_t kMemoryFileLimit = 100000;
inline constexpr std::size_t kMaxMemoryFileBytes = 32 * 1024 * 1024;

class WatchMemory {
 public:
  explicit WatchMemory(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file in place of what is remembered now; what cannot be read or understood is
  // left out (an entry at a time, or all of it when the file is not one JSON object within
  // the bound).
  void load();
  // Writes the file through replace_file when anything changed since the last write.
  void save();

  // Whether `path`, as `now`, has been dealt with.
  bool known(const std::filesystem::path& path, const FileState& now) const;
  void remember(const std::filesystem::path& path, const FileState& state, Seen seen);

  // Whether the folder's files were listed when its watching began (see mark_listed).
  bool listed(const WatchRoot& root) const;
  // Enters each of `files` that is not dealt with yet as there before, and the folder as
  // listed.
  void mark_listed(const WatchRoot& root, const std::vector<std::filesystem::path>& files);
  // Forgets the folder and every file remembered inside it (it is no longer watched).
  void forget(const WatchRoot& root);

  // The text of the file, for tests.
  std::string text() const;

 private:
  struct Entry {
    std::string path;  // platform::path_text
    FileState state;
    Seen seen = Seen::present;
    std::uint64_t order = 0;  // when it was entered: the oldest are let go first
  };
  void enter(const std::filesystem::path& path, const FileState& state, Seen seen);  // mutex_ held
  std::string text_locked() const;

  const std::filesystem::path file_;
  std::mutex save_mutex_;  // one write of the file at a time; taken before mutex_
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // platform::path_key -> entry
  std::vector<WatchRoot> folders_;
  std::uint64_t next_order_ = 0;
  bool dirty_ = false;
};

}  // namespace tf

#pragma once
// What the probes saw of each file's cover, so that converting a file soon after it was added
// does not start the engine once more only to find its cover again (an engine run costs about
// as much as converting a short file to MP3). An entry counts only while the file is the one
// that was probed: the same path leading to the same file (device and inode), of the same size,
// modification and change time; anything else, and the conversion asks the engine itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/files.h"
#include "probe/probe.h"

namespace tf {

// A file as it is now: nullopt when `path` does not lead to a regular file.
struct FileStamp {
  platform::FileId id;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  // A tag editor that rewrites a file in place may put its size and modification time back;
  // the change time it cannot.
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

class CoverMemo {
 public:
  // Entries beyond this many make room by forgetting the oldest: a whole library of 100,000
  // files added at once is remembered, about 25 MB at most.
  static constexpr std::size_t kLimit = 120000;

  // `stamp`: the file as it was before the engine described it, so that a change made while it
  // was read is a change too.
  void remember(const std::filesystem::path& path, const FileStamp& stamp,
                const std::optional<CoverPicture>& cover);
  // The cover the last probe of `path` saw (nullopt inside: none), when the file is still the
  // one probed; nullopt when that is not known.
  std::optional<std::optional<CoverPicture>> recall(const std::filesystem::path& path) const;

 private:
  struct Entry {
    FileStamp stamp;
    std::optional<CoverPicture> cover;
    std::list<const std::string*>::iterator age;  // its place in oldest_
  };
  static std::string key(const std::filesystem::path& path);

  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
  // The entries' keys (owned by entries_, whose nodes never move), oldest remembered first.
  std::list<const std::string*> oldest_;
};

}  // namespace tf

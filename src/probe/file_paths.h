#pragma once
// The file ids of the app, and the real bytes of probed paths that are not valid UTF-8. A record's
// `path` is text (invalid bytes shown as U+FFFD), which cannot name such a file again; the probe
// keeps the bytes here by file id, and `convert` takes them back for an item whose path is that
// record's text. Paths that are valid UTF-8 are their own text and are not kept.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tf {

// A hard bound on the memory, in path bytes: the newest ids win (an older row beyond it
// converts with its text path, which then fails as a missing file). 8 MiB holds 2000 paths of
// the longest length Linux allows, and tens of thousands of ordinary ones.
inline constexpr std::size_t kKeptPathBytes = 8 << 20;

class FilePaths {
 public:
  explicit FilePaths(std::size_t byte_limit = kKeptPathBytes) : limit_(byte_limit) {}

  // `count` fresh file ids, consecutive; the first is returned. Ids start at 1 and are never
  // handed out twice. Safe from any thread, as are the members below.
  std::uint64_t take_ids(std::size_t count) { return next_id_.fetch_add(count); }
  // Keeps `bytes` for `id` when they are not valid UTF-8.
  void remember(std::uint64_t id, const std::string& bytes);
  // The path to open for an item: the kept bytes when `shown` is exactly their text form,
  // else `shown` itself.
  std::string real_path(std::uint64_t id, const std::string& shown) const;
  std::size_t size() const;

 private:
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t bytes_used_ = 0;
  std::map<std::uint64_t, std::string> bytes_;  // ordered by id: the oldest go first
};

}  // namespace tf

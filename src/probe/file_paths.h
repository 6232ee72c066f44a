#pragma once
// The file ids of the app, and the real bytes of paths that are not valid UTF-8. The page knows
// paths only as text (invalid bytes shown as U+FFFD), which cannot name such a file again, so the
// bytes are kept here on both roads through the page:
// - in: a path handed to the page from outside (the command line, a drop, the file dialog) is
//   kept under its text, and the probe turns that text back into the bytes;
// - out: the probe keeps a record's bytes by file id, and `convert` takes them back for an item
//   whose path is that record's text.
// Paths that are valid UTF-8 are their own text and are not kept.
// It also keeps, by file id, the folder a probed file came in through (see ExpandedPaths), so
// that its output can take the same place in the output folder: bytes too, never the page's
// text, which cannot name a folder that is not UTF-8 and is not the core's to trust.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tf {

// A hard bound on the memory of each road, in path bytes: the newest win (an older row beyond it
// converts with its text path, which then fails as a missing file; an older handed path is then
// only its text). The folders are kept for every file that came in through a folder, so the
// bound is a library's: 64 MiB holds 100,000 files' paths and folders of 670 bytes together
// (a library's are a few hundred), and 16,000 paths of the longest length Linux allows.
inline constexpr std::size_t kKeptPathBytes = 64 << 20;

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

  // Keeps `folder` (relative, as ExpandedPaths gives it) for the file `id` probed at `bytes`;
  // nothing for an empty folder.
  void remember_folder(std::uint64_t id, const std::string& bytes, const std::string& folder);
  // The folder kept for `id` when `path` (an item's real path) is the file it was kept for;
  // empty otherwise.
  std::string folder_of(std::uint64_t id, const std::string& path) const;

  // The text the page is given for a path from outside: the path itself when it is valid
  // UTF-8, else its text form, with the bytes kept under it.
  std::string hand_in(const std::string& bytes);
  // The paths a text the page sends back stands for: the bytes handed in under it, oldest
  // first (two names can differ only in bytes that are not UTF-8 and so share one text), or
  // none when nothing was handed in under it.
  std::vector<std::string> handed_in(const std::string& shown) const;

 private:
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t bytes_used_ = 0;
  std::map<std::uint64_t, std::string> bytes_;  // ordered by id: the oldest go first
  std::size_t folder_bytes_ = 0;
  std::map<std::uint64_t, std::pair<std::string, std::string>> folders_;  // id -> (path, folder)
  std::size_t handed_bytes_ = 0;
  std::map<std::string, std::vector<std::string>> handed_;        // text -> the bytes under it
  std::deque<std::pair<std::string, std::string>> handed_order_;  // (text, bytes), oldest first
};

}  // namespace tf

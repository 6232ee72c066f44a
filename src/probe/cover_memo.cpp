/*
 * Keeps covers in a map by normalised path, with a list of the keys in order of age to decide what
 * is forgotten. The caller takes a file's stamp before the probe and hands it to remember();
 * recall() takes a fresh one and answers only if the two are equal. One mutex guards both
 * containers.
 */
#include "probe/cover_memo.h"

#include <system_error>
#include <utility>

namespace tf {

namespace fs = std::filesystem;

std::optional<FileStamp> file_stamp(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::optional<platform::FileId> id = platform::file_id(path);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!id || ec) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(path, ec);
  const std::optional<std::int64_t> changed = platform::change_time(path);
  if (ec || !changed) return std::nullopt;
  return FileStamp{*id, size, modified, *changed};
}

// Purely lexical, so "a/../b.mp3" and "b.mp3" share an entry, while links are not resolved.
std::string CoverMemo::key(const fs::path& path) {
  std::error_code ec;
  return platform::path_key(fs::absolute(path, ec).lexically_normal());
}

void CoverMemo::remember(const fs::path& path, const FileStamp& stamp,
                         const std::optional<CoverPicture>& cover) {
  std::string k = key(path);
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = entries_.find(k); it != entries_.end()) {
    it->second.stamp = stamp;
    it->second.cover = cover;
    oldest_.splice(oldest_.end(), oldest_, it->second.age);  // now the newest
    return;
  }
  // Reached only for a new path; renewing a known one returned above and evicts nothing.
  if (entries_.size() >= kLimit) {
    entries_.erase(*oldest_.front());
    oldest_.pop_front();
  }
  auto [it, added] = entries_.emplace(std::move(k), Entry{stamp, cover, {}});
  // Filled in after the insertion, because the list must point at the key stored in the map, not
  // at the moved-from k.
  it->second.age = oldest_.insert(oldest_.end(), &it->first);
}

std::optional<std::optional<CoverPicture>> CoverMemo::recall(const fs::path& path) const {
  const std::string k = key(path);
  std::optional<Entry> entry;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(k);
    if (it == entries_.end()) return std::nullopt;
    entry = it->second;
  }
  // Looked at outside the lock: a stat may wait on a slow disk.
  std::optional<FileStamp> now = file_stamp(path);
  if (!now || *now != entry->stamp) return std::nullopt;
  return entry->cover;
}

}  // namespace tf

/*
 * Maps the page's lossy text back to real path bytes. Three tables share one mutex, and each has
 * its own byte count held to limit_: paths and folders go by lowest id first, handed-in paths by
 * order of arrival. Lookups by id also compare the path, so a stale or mismatched id falls back to
 * the caller's text or an empty folder.
 */
#include "probe/file_paths.h"

#include <algorithm>

#include "base/text.h"

namespace tf {

void FilePaths::remember(std::uint64_t id, const std::string& bytes) {
  if (text::utf8_lossy(bytes) == bytes) return;
  std::lock_guard lock(mutex_);
  auto [it, added] = bytes_.try_emplace(id, bytes);
  if (!added) return;  // ids are never reused
  bytes_used_ += bytes.size();
  // With a limit of 10, rows of 6 (id 1) and 7 (id 2) make 13, so id 1 goes and 7 stay. A row
  // larger than the limit is itself dropped.
  while (bytes_used_ > limit_ && !bytes_.empty()) {
    bytes_used_ -= bytes_.begin()->second.size();
    bytes_.erase(bytes_.begin());
  }
}

std::string FilePaths::real_path(std::uint64_t id, const std::string& shown) const {
  std::lock_guard lock(mutex_);
  auto it = bytes_.find(id);
  if (it != bytes_.end() && text::utf8_lossy(it->second) == shown) return it->second;
  return shown;
}

std::size_t FilePaths::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

void FilePaths::remember_folder(std::uint64_t id, const std::string& bytes,
                                const std::string& folder) {
  if (folder.empty()) return;
  std::lock_guard lock(mutex_);
  auto [it, added] = folders_.try_emplace(id, bytes, folder);
  if (!added) return;
  folder_bytes_ += bytes.size() + folder.size();
  while (folder_bytes_ > limit_ && !folders_.empty()) {
    // References into the row: its sizes must be subtracted before the erase.
    const auto& [path, oldest] = folders_.begin()->second;
    folder_bytes_ -= path.size() + oldest.size();
    folders_.erase(folders_.begin());
  }
}

std::string FilePaths::folder_of(std::uint64_t id, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(id);
  return it != folders_.end() && it->second.first == path ? it->second.second : std::string();
}

std::string FilePaths::hand_in(const std::string& bytes) {
  std::string shown = text::utf8_lossy(bytes);
  if (shown == bytes) return shown;
  std::lock_guard lock(mutex_);
  std::vector<std::string>& same = handed_[shown];
  // A repeat is not counted again and keeps its first place in the drop order.
  if (std::find(same.begin(), same.end(), bytes) != same.end()) return shown;
  same.push_back(bytes);
  handed_order_.emplace_back(shown, bytes);
  handed_bytes_ += bytes.size();
  while (handed_bytes_ > limit_ && !handed_order_.empty()) {
    // Both refer into the front row, so pop_front comes last. The find succeeds because handed_
    // and handed_order_ hold the same pairs.
    auto& [old_text, old_bytes] = handed_order_.front();
    auto it = handed_.find(old_text);
    std::erase(it->second, old_bytes);
    if (it->second.empty()) handed_.erase(it);
    handed_bytes_ -= old_bytes.size();
    handed_order_.pop_front();
  }
  return shown;
}

std::vector<std::string> FilePaths::handed_in(const std::string& shown) const {
  std::lock_guard lock(mutex_);
  auto it = handed_.find(shown);
  return it == handed_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace tf

#include "probe/file_paths.h"

#include "base/text.h"

namespace tf {

void FilePaths::remember(std::uint64_t id, const std::string& bytes) {
  if (text::utf8_lossy(bytes) == bytes) return;
  std::lock_guard lock(mutex_);
  auto [it, added] = bytes_.try_emplace(id, bytes);
  if (!added) return;  // ids are never reused
  bytes_used_ += bytes.size();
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

}  // namespace tf

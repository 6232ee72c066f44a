#pragma once
// Path questions answered on the text of the paths alone (no file system access).

#include <algorithm>
#include <filesystem>

namespace tf {

// Whether `path` is `root` or lies below it, component by component. Both must already be
// canonical (links resolved, no "." or ".."), or the answer means nothing.
inline bool path_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

}  // namespace tf

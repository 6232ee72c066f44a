#pragma once
// The desktop's trash (the recycle bin on Windows): a file moved there can be brought back by
// the user. Never a plain delete: where the file system has no trash, the file stays.

#include <filesystem>

namespace tf::platform {

// How move_to_trash ended.
enum class Trashed {
  moved,     // the file is in the trash now
  no_trash,  // this file system has no trash (or none this user may use): the file stays
  failed,    // the move was refused for another reason: the file stays
};

// Moves the regular file `path` into the trash of its file system. A link under the name is
// refused (failed), never followed. Blocks on the file system (a trash on another disk means
// a copy); safe from any thread.
Trashed move_to_trash(const std::filesystem::path& path);

}  // namespace tf::platform

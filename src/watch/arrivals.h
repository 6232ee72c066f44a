#pragma once
// Which files of a watched folder count as arrivals, and what a file is now (size, time of
// last change, identity): the pieces the watch service judges a file by. Plain functions on
// the file system, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace tf {

// A regular file as it is now. Two states that compare equal are the same file, unchanged.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the file system's time of the last write, in its own units
  platform::FileId id;
  bool operator==(const FileState&) const = default;
};

// What `path` is now when it is a regular file itself (a link is not followed); nullopt
// otherwise or when it is gone.
std::optional<FileState> file_state(const std::filesystem::path& path);

// A watched folder as the watch service takes it.
struct WatchRoot {
  std::filesystem::path folder;  // absolute
  bool subfolders = false;
};

// Whether `path` is a file of `root` that may be a source: inside it (directly, or in a
// subfolder kWatchDepthLimit levels down when it takes subfolders), no hidden name on the way
// (".name"), a media extension, not a download or editor's temporary name (".part",
// ".crdownload", ".tmp", a name beginning with "~"), not one of Tonefold's own temporary files,
// and not inside `output_folder` (outputs are never sources). Looks at the names alone.
bool is_arrival_name(const WatchRoot& root, const std::filesystem::path& path,
                     const std::optional<std::filesystem::path>& output_folder);

// The most files one listing of a watched folder takes, and the most entries it looks at.
inline constexpr std::size_t kListFileLimit = 20000;
inline constexpr std::size_t kListLookLimit = 200000;

// The files of `root` that pass is_arrival_name and are regular files, in no set order,
// within the limits above; links are not followed. Nothing when the folder is missing.
std::vector<std::filesystem::path> list_arrivals(
    const WatchRoot& root, const std::optional<std::filesystem::path>& output_folder);

}  // namespace tf

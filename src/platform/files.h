#pragma once
// Files and descriptors as the operating system offers them: a descriptor holder, whole
// writes, reads of what is there, file identities, exclusive creation, advisory locks and the
// other file calls the core makes. Every function is safe from any thread; none throws.
//
// A descriptor is the platform's handle to an open file, as a plain number the core never
// interprets; -1 means none.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf::platform {

// Owns one descriptor and closes it when it ends. Moving transfers ownership.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();
  void close();
  // Writes all of `text` (see write_all).
  bool write_all(std::string_view text) const;
  // Flushes the file's content to the disk.
  bool sync() const;

 private:
  int fd_ = -1;
};

// Writes all of `text` to `fd`, resuming after interrupted and partial writes; false on the
// first error.
bool write_all(int fd, std::string_view text);
// Reads what is available on `fd` into `into`. Returns false at end of file or on an error
// other than an interruption or "try again" (the caller then closes the descriptor).
bool read_some(int fd, std::string& into);

// A file or folder as the file system knows it, whatever path leads to it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(id.inode * 1000003u ^ id.device);
  }
};
// The identity of what `path` leads to (links followed); nullopt when there is nothing.
std::optional<FileId> file_id(const std::filesystem::path& path);
// The identity of `path` itself when it is a regular file (a link is never followed).
std::optional<FileId> regular_file_id(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`, or nullopt when it cannot be
// read for any reason (missing, not a regular file, larger, no permission, read error). The
// open does not block, and the file is checked before reading, so a FIFO or a device under
// the name (a link to /dev/zero) costs nothing.
std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::size_t max_bytes);
// At most the first `bytes` bytes of a regular file (fewer when it is shorter), or nullopt when
// it cannot be read; opened without blocking and checked before reading, as read_regular_file.
std::optional<std::string> read_file_start(const std::filesystem::path& file, std::size_t bytes);
// When the file `path` leads to last changed in any way (its content, its times, its names):
// unlike the modification time, no program can set it back. Linux: the status change time;
// Windows: the change time NTFS keeps. In the system's own units, only ever compared for
// equality; nullopt when there is nothing there.
std::optional<std::int64_t> change_time(const std::filesystem::path& path);
// For each of `paths`: whether something (file, folder, anything a link leads to) exists there
// now, as a lookup of that path would tell. Meant for many paths at once, most of them in a
// few folders: where a folder holds many of them it may be read once instead of each path
// looked up, so the cost follows the number of paths, not the folders' sizes.
std::vector<bool> paths_exist(const std::vector<std::string_view>& paths);
// Whether opening `path` for reading is refused for lack of permission (without blocking on
// a FIFO). Any other outcome, success included, gives false.
bool read_permission_denied(const std::filesystem::path& path);
// Whether `path`, a regular file itself (no link), can be opened for reading now: a file that
// another program holds shut while it writes it (Windows) cannot. Never blocks.
bool opens_for_reading(const std::filesystem::path& path);

// A path in the core's text form: its bytes on Linux (not always UTF-8); on Windows UTF-8 made
// from its UTF-16 form. path_from_text is the way back.
std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view text);
// Paths with equal keys name the same file by their text: the bytes on Linux; on Windows the
// text with letter case folded, since Windows file names ignore it.
std::string path_key(const std::filesystem::path& path);

// How create_new_file ended.
enum class Created { made, exists, failed };
// Creates `path` exclusively for writing, mode 0644: an existing name is never opened. With
// `follow_links` false a link under the name counts as existing too.
Created create_new_file(const std::filesystem::path& path, bool follow_links, File& made);
// Opens (creating it when needed, mode 0644) a file for appending whole lines; several
// processes may append to it at once.
File open_for_append(const std::filesystem::path& path);
// Makes a rename inside `folder` durable; best effort.
void sync_folder(const std::filesystem::path& folder);
// Flushes the content of the regular file `path` (a link is not followed) to the disk; false
// when it cannot be opened or the flush fails.
bool sync_file(const std::filesystem::path& path);
// Renames `from` to `to` in one step, replacing a file named `to`, and makes the rename durable
// (the folder is flushed; on Windows the move is written through). Fails with the system's
// error text, leaving both names as they were.
Status replace_durably(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file `path` names (not a folder); true when it was removed.
bool remove_file(const std::filesystem::path& path);

// A folder for this user alone: created (parents too) with access for the user only, and
// accepted only when it is a real folder (no link) that the user owns; its access is then
// narrowed to the user. Fails with the system's error text or "unsafe download folder".
Status make_private_folder(const std::filesystem::path& folder);

// An exclusive advisory lock on a file between processes, held until the holder ends (or the
// process does). Child processes never share it. Within one process a file is locked through
// one holder only: another holder of the same file would end the lock when it ends.
class FileLock {
 public:
  FileLock() = default;
  // Takes the lock on `path` without waiting; `create` makes the file (mode 0600) when
  // missing. A link under the name is never followed. nullopt when the file cannot be opened
  // or another process has the lock.
  static std::optional<FileLock> try_take(const std::filesystem::path& path, bool create);
  bool held() const { return file_.is_open(); }

 private:
  File file_;
};

// The descriptor of standard input.
int standard_input();
// A private copy (not inherited by children) of the original standard output; standard
// output itself then goes to standard error, so that nothing a child program prints can end
// up between the caller's lines. Standard output itself when no copy can be made.
int take_standard_output();

// The id of this process, and whether a process with the given id exists (perhaps another
// user's).
std::uint64_t process_id();
bool process_runs(std::uint64_t pid);

}  // namespace tf::platform

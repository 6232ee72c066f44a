#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace tf::platform {

// --- File ---------------------------------------------------------------------------------

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::sync() const {
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_some(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// --- Identities ---------------------------------------------------------------------------

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// --- Reading ------------------------------------------------------------------------------

namespace {

// `file` open for reading when it is a regular file, its status in `st`. Without O_NONBLOCK,
// opening a FIFO would wait for a writer that may never come.
File open_regular(const std::filesystem::path& file, struct stat& st) {
  File in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.is_open() && (::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode))) in.close();
  return in;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::size_t max_bytes) {
  struct stat st {};
  File in = open_regular(file, st);
  if (!in.is_open()) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) return std::nullopt;  // grew while being read
  }
}

std::optional<std::string> read_file_start(const std::filesystem::path& file, std::size_t bytes) {
  struct stat st {};
  File in = open_regular(file, st);
  if (!in.is_open()) return std::nullopt;
  std::string head(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::read(in.fd(), head.data() + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::optional<std::int64_t> change_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

namespace {

bool exists_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, 0) == 0;
}

// Reads `folder` once and sets found[i] for each wanted name it holds (a link, or an entry
// whose type is not listed, is looked up to tell whether it leads anywhere). False, with
// nothing set, when the folder cannot be read or holds more than `budget` names.
bool find_names(const File& folder, const std::unordered_map<std::string_view, std::size_t>& wanted,
                std::size_t budget, std::vector<bool>& found) {
  // Readable but not searchable: a lookup through it fails, the listing would not.
  if (::faccessat(folder.fd(), ".", X_OK, AT_EACCESS) != 0) return false;
  int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return false;
  }
  std::vector<std::size_t> hits;
  std::vector<std::pair<std::size_t, std::string>> to_look_up;
  bool complete = false;
  for (std::size_t seen = 0;; ++seen) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      complete = errno == 0;
      break;
    }
    if (seen == budget) break;
    auto it = wanted.find(std::string_view(entry->d_name));
    if (it == wanted.end()) continue;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
      to_look_up.emplace_back(it->second, entry->d_name);
    else
      hits.push_back(it->second);
  }
  ::closedir(dir);
  if (!complete) return false;
  for (std::size_t i : hits) found[i] = true;
  for (const auto& [i, name] : to_look_up) found[i] = exists_at(folder.fd(), name);
  return true;
}

}  // namespace

std::vector<bool> paths_exist(const std::vector<std::string_view>& paths) {
  // Folders named by fewer paths are not worth reading; a folder is read only up to this many
  // names per path in it.
  constexpr std::size_t kFewPaths = 8, kNamesPerPath = 32;
  std::vector<bool> found(paths.size(), false);
  auto name_of = [&](std::size_t i) { return paths[i].substr(paths[i].rfind('/') + 1); };
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view p = paths[i];
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // A path whose last part is no plain name (or that the system would cut at a NUL) is looked
    // up as it is.
    if (slash == std::string_view::npos || name.empty() || name == "." || name == ".." ||
        p.find('\0') != std::string_view::npos) {
      found[i] = exists_at(AT_FDCWD, std::string(p));
      continue;
    }
    by_folder[p.substr(0, slash == 0 ? 1 : slash)].push_back(i);
  }
  for (const auto& [folder_path, members] : by_folder) {
    File folder(
        ::open(std::string(folder_path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder.is_open()) {
      // A folder that can be searched but not read: each path is looked up.
      for (std::size_t i : members) found[i] = exists_at(AT_FDCWD, std::string(paths[i]));
      continue;
    }
    if (members.size() >= kFewPaths) {
      std::unordered_map<std::string_view, std::size_t> wanted;
      for (std::size_t i : members) wanted.emplace(name_of(i), i);
      // A name twice in the list: only its first path is marked by the listing.
      if (wanted.size() == members.size() &&
          find_names(folder, wanted, members.size() * kNamesPerPath, found))
        continue;
    }
    for (std::size_t i : members) found[i] = exists_at(folder.fd(), std::string(name_of(i)));
  }
  return found;
}

bool read_permission_denied(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  File f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.is_open()) return false;
  return errno == EACCES || errno == EPERM;
}

bool opens_for_reading(const std::filesystem::path& path) {
  File f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  return f.is_open() && ::fstat(f.fd(), &st) == 0 && S_ISREG(st.st_mode);
}

// --- Path text ----------------------------------------------------------------------------

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_key(const std::filesystem::path& path) {
  return path.native();
}

// --- Writing ------------------------------------------------------------------------------

Created create_new_file(const std::filesystem::path& path, bool follow_links, File& made) {
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd >= 0) {
    made = File(fd);
    return Created::made;
  }
  return errno == EEXIST ? Created::exists : Created::failed;
}

File open_for_append(const std::filesystem::path& path) {
  return File(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

void sync_folder(const std::filesystem::path& folder) {
  File dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) (void)::fsync(dir.fd());
}

bool sync_file(const std::filesystem::path& path) {
  File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  return file.is_open() && ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && file.sync();
}

Status replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  sync_folder(to.parent_path());
  return {};
}

bool remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0;
}

Status make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail("unsafe download folder");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(std::strerror(errno));
  return {};
}

// --- Locks and processes ------------------------------------------------------------------

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : O_NONBLOCK);
  File file(::open(path.c_str(), flags, 0600));
  if (!file.is_open()) return std::nullopt;
  // A record lock of the process, not a lock of the open file (flock): a child forked to start
  // a program does not share it, so it goes the moment the process ends, even when a child
  // was between fork and exec at that moment.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(file.fd(), F_SETLK, &whole) != 0) return std::nullopt;
  FileLock lock;
  lock.file_ = std::move(file);
  return lock;
}

int standard_input() {
  return STDIN_FILENO;
}

int take_standard_output() {
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return STDOUT_FILENO;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return fd;
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

bool process_runs(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tf::platform

/*
 * Does the platform layer's file, lock and process work with Win32 calls. An int descriptor here
 * is a handle converted by to_fd and back by to_handle, not a C runtime descriptor, so it must be
 * read, written and closed through these functions. The reading functions open a handle first and
 * judge the kind of file from that handle, so the check and the read concern the same file. A
 * durable save takes three steps in order: write, sync, then replace_durably.
 */
#include "platform/files.h"

#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <io.h>

#include <limits>
#include <memory>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

using windows::error_text;
using windows::Handle;
using windows::to_fd;
using windows::to_handle;

// With all three shared, a handle held here does not stop other programs from reading, writing,
// renaming or deleting the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const std::filesystem::path& path, DWORD access, DWORD flags) {
  // Folders open only with backup semantics; for files the flag changes nothing.
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

std::optional<BY_HANDLE_FILE_INFORMATION> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return info;
}

// The volume's serial number with the file's 64-bit index, so two hard links to one file give
// equal ids. The high half is widened before the shift: high 1 and low 5 give 4294967301.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool is_plain_file(const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// `file` open for reading when it is a file on a disk: not a folder, and not a device or a
// pipe under the name (\\.\pipe\..., CON).
Handle open_disk_file(const std::filesystem::path& file) {
  // No FILE_FLAG_OPEN_REPARSE_POINT here: a link is followed, and the checks below describe its
  // target.
  Handle in(open_existing(file, GENERIC_READ, 0));
  if (!in) return in;
  auto info = info_of(in.get());
  if (GetFileType(in.get()) != FILE_TYPE_DISK || !info ||
      (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Handle();
  return in;
}

}  // namespace

// --- File ---------------------------------------------------------------------------------

void File::close() {
  // Resetting to -1 makes a second close do nothing. A stale number could otherwise close an
  // unrelated handle that has since been given the same value.
  if (fd_ >= 0) CloseHandle(to_handle(fd_));
  fd_ = -1;
}

bool File::sync() const {
  return fd_ >= 0 && FlushFileBuffers(to_handle(fd_));
}

// WriteFile counts in a DWORD and may take less than it is offered, so the text goes out in pieces
// of at most 1 GiB until none is left: 2.5 GiB needs at least three calls. A call that writes
// nothing counts as failure, or the loop would never end. On false, part of the text may already
// be written.
bool write_all(int fd, std::string_view text) {
  if (fd < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(to_handle(fd), p, chunk, &n, nullptr) || n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Appends one read's worth, at most 8192 bytes, and waits until something arrives. False means
// either the end of the stream or an error; `into` is unchanged then.
bool read_some(int fd, std::string& into) {
  if (fd < 0) return false;
  HANDLE h = to_handle(fd);
  char buf[8192];
  DWORD n = 0;
  if (GetFileType(h) == FILE_TYPE_PIPE) {
    // A pipe may have been opened for overlapped reads (a child's output); a read given an
    // OVERLAPPED works on both kinds, and a pipe has no offset to keep.
    OVERLAPPED ov{};
    // Manual reset, as overlapped reads require, and private to this call, so the wait below ends
    // for this read and no other.
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return false;
    ov.hEvent = done.get();
    if (!ReadFile(h, buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
      return false;
    // Waits for the read to complete. The system writes into buf and ov until then, and both live
    // on this stack frame, so returning earlier would let it write into dead memory.
    if (!GetOverlappedResult(h, &ov, &n, TRUE)) return false;
  } else if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
    return false;
  }
  if (n == 0) return false;
  into.append(buf, n);
  return true;
}

// --- Identities ---------------------------------------------------------------------------

std::optional<FileId> file_id(const std::filesystem::path& path) {
  // Access 0 asks for metadata alone, so a file whose content this user may not read can still be
  // identified. Links are followed, so a link and its target share an id.
  Handle h(open_existing(path, 0, 0));
  if (!h) return std::nullopt;
  auto info = info_of(h.get());
  if (!info) return std::nullopt;
  return id_of(*info);
}

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
  // Opens a link itself instead of its target, so is_plain_file sees the reparse attribute and
  // refuses it.
  Handle h(open_existing(path, 0, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return std::nullopt;
  auto info = info_of(h.get());
  if (!info || !is_plain_file(*info) || GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  return id_of(*info);
}

// --- Reading ------------------------------------------------------------------------------

std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::size_t max_bytes) {
  Handle in = open_disk_file(file);
  if (!in) return std::nullopt;
  LARGE_INTEGER size{};
  // Refuses a file over the limit before reading any of it, and never cuts one short: with
  // max_bytes 100, a file of 100 bytes is returned whole and one of 101 gives nothing.
  if (!GetFileSizeEx(in.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
    return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(size.QuadPart));
  auto chunk = std::make_unique<char[]>(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), chunk.get(), 65536, &n, nullptr)) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk.get(), n);
    if (text.size() > max_bytes) return std::nullopt;  // grew while being read
  }
}

std::optional<std::string> read_file_start(const std::filesystem::path& file, std::size_t bytes) {
  Handle in = open_disk_file(file);
  if (!in) return std::nullopt;
  std::string head(bytes, '\0');
  std::size_t got = 0;
  // One read may bring less than asked, so it repeats until the buffer is full or the file ends. A
  // shorter file gives what it has: asking 4096 bytes of a 10-byte file returns 10.
  while (got < bytes) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes - got, 1u << 20));
    if (!ReadFile(in.get(), head.data() + got, want, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  return head;
}

std::optional<std::int64_t> change_time(const std::filesystem::path& path) {
  Handle h(open_existing(path, FILE_READ_ATTRIBUTES, 0));
  if (!h) return std::nullopt;
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info))
    return std::nullopt;
  // ChangeTime also moves when attributes or the name change, unlike LastWriteTime. It counts
  // units of 100 nanoseconds from the year 1601, so it is not a Unix time.
  return info.ChangeTime.QuadPart;
}

std::vector<bool> paths_exist(const std::vector<std::string_view>& paths) {
  // One attribute lookup per path: it follows links as the Linux version's lookups do.
  std::vector<bool> exist;
  exist.reserve(paths.size());
  for (std::string_view text : paths)
    exist.push_back(GetFileAttributesW(path_from_text(text).c_str()) != INVALID_FILE_ATTRIBUTES);
  return exist;
}

// True only when the system refuses access. A missing file or one locked by another program gives
// false, as does a file that opens.
bool read_permission_denied(const std::filesystem::path& path) {
  Handle f(open_existing(path, GENERIC_READ, 0));
  if (f) return false;
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool opens_for_reading(const std::filesystem::path& path) {
  // Reading access is really requested, so permissions and sharing are tested by the open itself.
  // The link flag makes a link fail is_plain_file, whereas read_regular_file would follow it.
  Handle f(open_existing(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!f) return false;
  auto info = info_of(f.get());
  return info && is_plain_file(*info) && GetFileType(f.get()) == FILE_TYPE_DISK;
}

// --- Path text ----------------------------------------------------------------------------

std::string path_text(const std::filesystem::path& path) {
  return windows::narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(windows::widen(text));
}

// Gives one key for spellings that differ only in case: C:\Music\a.flac and c:\music\A.FLAC both
// become C:\MUSIC\A.FLAC. The text is otherwise unchanged: relative parts and slashes are not
// normalised, so callers must compare paths of the same form.
std::string path_key(const std::filesystem::path& path) {
  // The file system's own case folding is the invariant upper case of each UTF-16 unit.
  std::wstring folded = path.native();
  // An empty source is an error for LCMapStringEx, hence the test. Upper-casing here maps unit to
  // unit, so a buffer of the same length is enough, and explicit lengths leave out the terminating
  // null.
  if (!folded.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                  static_cast<int>(folded.size()), folded.data(), static_cast<int>(folded.size()),
                  nullptr, nullptr, 0);
  return windows::narrow(folded);
}

// --- Writing ------------------------------------------------------------------------------

Created create_new_file(const std::filesystem::path& path, bool follow_links, File& made) {
  // CREATE_NEW never opens an existing name; a link under the name is itself such a name.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    made = File(to_fd(h));
    return Created::made;
  }
  // An occupied name is told apart from other failures, so a caller can pick another name instead
  // of giving up. `made` is left untouched in both cases.
  DWORD e = GetLastError();
  return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Created::exists : Created::failed;
}

File open_for_append(const std::filesystem::path& path) {
  // Append access alone: every write goes to the end of the file, also with other writers.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(to_fd(h));
}

void sync_folder(const std::filesystem::path&) {
  // Windows has no flush of a folder: replace_durably's write-through rename is what makes a
  // rename durable there.
}

bool sync_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle with write access, so a read-only file gives false even though
  // nothing is written here.
  Handle file(open_existing(path, GENERIC_WRITE, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file) return false;
  std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(file.get());
  return info &&
         (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
             0 &&
         FlushFileBuffers(file.get());
}

// Renames over an existing target in one call, returning once the move has reached the disk.
// Without MOVEFILE_COPY_ALLOWED it fails between volumes, so the source belongs on the target's
// volume. The file's data must be flushed beforehand, as DownloadFile::finish does ahead of
// move_to.
Status replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(error_text(GetLastError()));
  return {};
}

bool remove_file(const std::filesystem::path& path) {
  return DeleteFileW(path.c_str()) != 0;
}

Status make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is dropped because a missing parent makes CreateDirectoryW fail just below, which
  // reports the reason.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(error_text(GetLastError()));
  // ERROR_ALREADY_EXISTS is also what a plain file or a link under the name gives, so the kind of
  // what stands there is checked before its access list is changed.
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(error_text(GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("unsafe download folder");

  // Access for this user alone: a protected list with one entry, the user's full control.
  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle))
    return fail(error_text(GetLastError()));
  Handle token(token_handle);
  DWORD size = 0;
  // This first call is meant to fail: it only fills in the size, which depends on the length of
  // the user's SID.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto user_buf = std::make_unique<unsigned char[]>(size ? size : 1);
  if (!GetTokenInformation(token.get(), TokenUser, user_buf.get(), size, &size))
    return fail(error_text(GetLastError()));
  // Points into user_buf, so the buffer must stay alive until SetEntriesInAclW has built the list.
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buf.get())->User.Sid;

  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  // Files and folders made inside inherit the entry. DownloadFile::open depends on this, since it
  // sets no access rules of its own.
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(user);
  PACL acl = nullptr;
  // No old list is passed in, so the new one holds this entry alone and earlier grants on the
  // folder are dropped.
  if (DWORD e = SetEntriesInAclW(1, &entry, nullptr, &acl); e != ERROR_SUCCESS)
    return fail(error_text(e));
  std::wstring name = dir.wstring();
  DWORD e = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr);
  // SetEntriesInAclW allocated the list, so it is freed here before the result is looked at, on
  // success and failure alike.
  LocalFree(acl);
  if (e != ERROR_SUCCESS) return fail(error_text(e));
  return {};
}

// --- Locks and processes ------------------------------------------------------------------

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path, bool create) {
  // The handle is not inheritable, so no child ever holds the lock; it ends with the handle,
  // and the system ends it when the process dies.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // From here `file` owns the handle, so a refused lock closes it on return; `h` is only borrowed
  // for the call below.
  File file(to_fd(h));
  if (!file.is_open()) return std::nullopt;
  OVERLAPPED whole{};
  // Fails at once instead of waiting when another handle holds the lock, even one in this same
  // process. The range starts at 0 and covers the largest possible length; it may pass the end of
  // the file, so an empty file can be locked too.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole))
    return std::nullopt;
  FileLock lock;
  lock.file_ = std::move(file);
  return lock;
}

int standard_input() {
  return to_fd(GetStdHandle(STD_INPUT_HANDLE));
}

// Keeps the real standard output for the caller alone and sends everything else printed there to
// standard error, so stray output cannot mix with the caller's data. The copy is not inheritable,
// so children do not get it by inheritance.
int take_standard_output() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE copy = nullptr;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return to_fd(out);
  // Standard output (the system's handle and the C runtime's descriptor 1) now goes to
  // standard error.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  // This closes what descriptor 1 held before, which is why the handle had to be duplicated first.
  _dup2(2, 1);
  return to_fd(copy);
}

std::uint64_t process_id() {
  return GetCurrentProcessId();
}

bool process_runs(std::uint64_t pid) {
  // Windows process ids fit a DWORD. Without the range test, 4294967300 would be cut down to 4 and
  // ask about a different process.
  if (pid == 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's
  DWORD code = 0;
  // A process object outlives its process while someone holds a handle, so a successful open is
  // not enough and the exit code decides.
  return GetExitCodeProcess(p.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace tf::platform

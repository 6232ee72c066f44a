#include "storage/data_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "base/product.h"
#include "platform/folders.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor at scope exit.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

// Makes the rename itself durable; best effort, a failure changes nothing for the caller.
void sync_folder(const fs::path& folder) {
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);
}

// Numbers the temporary files of this process.
std::atomic<std::uint64_t> temp_counter{0};

// Creates a new temporary sibling of `target` exclusively: an existing name (a link someone
// placed there above all) is never opened, a fresh number is tried instead. Returns the
// descriptor and sets `made`, or -1.
int create_temporary(const fs::path& target, fs::path& made) {
  const std::string stem = temp_sibling(target).string() + "-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = stem + std::to_string(++temp_counter);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      made = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The writer's process id when `name` is "<stem>-<pid>-<number>", as create_temporary
// names its files.
std::optional<pid_t> writer_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '-')
    return std::nullopt;
  std::string_view rest = name.substr(stem.size() + 1);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1))) return std::nullopt;
  long long value = std::stoll(std::string(pid));
  if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether a process with this id exists (perhaps a writer sharing the data folder).
bool process_runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<std::string> read_text_file(const fs::path& file, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) return std::nullopt;  // grew while being read
  }
}

fs::path data_dir() {
  fs::path dir = platform::config_base() / product::name;
  std::error_code ec;
  fs::create_directories(dir, ec);  // failure ignored: the next file operation reports it
  return dir;
}

fs::path temp_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

void replace_file(const fs::path& target, std::string_view text) {
  fs::path tmp;
  Fd out{create_temporary(target, tmp)};
  if (out.fd < 0) return;
  // Flushed before the rename: otherwise a crash soon after could leave the new name pointing
  // at an empty file.
  bool written = write_all(out.fd, text) && ::fsync(out.fd) == 0;
  if (!written || std::rename(tmp.c_str(), target.c_str()) != 0) {
    (void)::unlink(tmp.c_str());  // best effort
    return;
  }
  sync_folder(target.parent_path());
}

void remove_stale_temporaries(const fs::path& folder, const std::vector<fs::path>& targets) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const fs::path& target : targets) {
      auto pid = writer_of(name, temp_sibling(target).filename().string());
      if (!pid || *pid == ::getpid() || process_runs(*pid)) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::unlink(it->path().c_str());  // best effort
    }
  }
}

void write_json_file(const fs::path& target, const std::vector<Json>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += items[i].dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  text += ']';
  replace_file(target, text);
}

}  // namespace tf

#include "storage/data_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

std::optional<std::string> read_text_file(const fs::path& file) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // EISDIR for a folder, EIO, ...
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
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
  const fs::path tmp = temp_sibling(target);
  {
    Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) return;
    // Flushed before the rename: otherwise a crash soon after could leave the new name
    // pointing at an empty file.
    if (!write_all(out.fd, text) || ::fsync(out.fd) != 0) return;
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return;
  sync_folder(target.parent_path());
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

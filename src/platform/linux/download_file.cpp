#include "platform/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tf::platform {

namespace fs = std::filesystem;

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) {
    std::error_code ignored;  // best effort
    fs::remove(path_, ignored);
  }
}

Status DownloadFile::open(mode_t mode) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) return fail(std::strerror(errno));
  return {};
}

Status DownloadFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status DownloadFile::finish() {
  if (fd_ < 0) return {};
  int rc = ::fsync(fd_);
  int err = errno;
  int closed = ::close(fd_);
  if (closed != 0 && rc == 0) err = errno;
  fd_ = -1;
  if (rc != 0 || closed != 0) return fail(std::strerror(err));
  return {};
}

Status DownloadFile::move_to(const fs::path& target) {
  std::error_code ec;
  fs::rename(path_, target, ec);
  if (ec) return fail(ec.message());
  kept_ = true;
  return {};
}

}  // namespace tf::platform

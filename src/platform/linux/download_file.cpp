/*
 * Puts a download on disk under a temporary life: open, write as chunks arrive, finish, then
 * move_to. Until move_to succeeds, the destructor deletes the file.
 */
#include "platform/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tf::platform {

namespace fs = std::filesystem;

DownloadFile::~DownloadFile() {
  file_.close();
  if (!kept_) {
    std::error_code ignored;  // best effort
    fs::remove(path_, ignored);
  }
}

Status DownloadFile::open(unsigned permissions) {
  file_ = File(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      static_cast<mode_t>(permissions)));
  if (!file_.is_open()) return fail(std::strerror(errno));
  return {};
}

Status DownloadFile::write(std::string_view data) {
  if (!file_.write_all(data)) return fail(std::strerror(errno));
  return {};
}

Status DownloadFile::finish() {
  if (!file_.is_open()) return {};
  int rc = ::fsync(file_.fd());
  // Saved now because close may overwrite errno; when both calls fail, the fsync error is
  // reported.
  int err = errno;
  // release() empties file_ first, so the destructor cannot close the same descriptor number
  // again.
  int closed = ::close(file_.release());
  if (closed != 0 && rc == 0) err = errno;
  if (rc != 0 || closed != 0) return fail(std::strerror(err));
  return {};
}

Status DownloadFile::move_to(const fs::path& target) {
  std::error_code ec;
  // A rename cannot cross file systems; on failure kept_ stays false.
  fs::rename(path_, target, ec);
  if (ec) return fail(ec.message());
  kept_ = true;
  return {};
}

}  // namespace tf::platform

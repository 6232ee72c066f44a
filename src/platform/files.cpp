// The parts of the file layer that only use its own interface, the same on every platform.
#include "platform/files.h"

namespace tf::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool File::write_all(std::string_view text) const {
  return platform::write_all(fd_, text);
}

}  // namespace tf::platform

#include "events/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tf {

namespace {

// Appends one whole line. O_APPEND plus a single write() keeps lines from different processes
// apart; the mutex keeps our own threads from splitting a line on a short write.
void append_log_line(const char* file, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // write errors are ignored
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void EventChannel::emit_event(const Json& payload) const {
  if (sink_) sink_->deliver(payload);
}

void EventChannel::emit_logged(const Json& payload) const {
  if (const char* file = std::getenv("TFD_LOG")) {
    append_log_line(file, payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  }
  emit_event(payload);
}

}  // namespace tf

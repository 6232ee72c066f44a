#include "headless/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tf::headless {

namespace {

std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void LineOutput::line(const std::string& text) {
  std::string whole = text + "\n";
  std::lock_guard lock(mutex_);
  const char* p = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void LineOutput::answer(const Json& id, const Result<Json>& result) {
  // Built by hand so that `id` comes first, as in the request.
  if (result.ok())
    line("{\"id\":" + dump(id) + ",\"ok\":" + dump(result.value()) + "}");
  else
    line("{\"id\":" + dump(id) + ",\"err\":" + dump(Json(result.error())) + "}");
}

void LineOutput::event(const Json& payload) {
  line("{\"event\":\"tfd\",\"payload\":" + dump(payload) + "}");
}

int take_stdout() {
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return STDOUT_FILENO;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return fd;
}

}  // namespace tf::headless

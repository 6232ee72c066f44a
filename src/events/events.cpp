#include "events/events.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace tf {

namespace {

// Appends one whole line. Appending plus a single write keeps lines from different processes
// apart; the mutex keeps our own threads from splitting a line on a short write.
void append_log_line(const char* file, const std::string& line) {
  static std::mutex mutex;  // one log file per process: the lock is as wide as the file
  std::lock_guard lock(mutex);
  platform::File log = platform::open_for_append(file);
  if (log.is_open()) (void)log.write_all(line);  // write errors are ignored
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

#include "events/events.h"

#include <mutex>
#include <string>

#include "platform/files.h"

namespace tf {

void EventChannel::emit_event(const Json& payload) const {
  if (sink_) sink_->deliver(payload);
}

void EventChannel::emit_logged(const Json& payload) const {
  if (log_file_) {
    const std::string line = compact_json(payload) + "\n";
    // Appending plus a single write keeps lines from different processes apart; the lock
    // keeps our own threads from splitting a line on a short write.
    std::lock_guard lock(*log_mutex_);
    platform::File log = platform::open_for_append(*log_file_);
    if (log.is_open()) (void)log.write_all(line);  // write errors are ignored
  }
  emit_event(payload);
}

}  // namespace tf

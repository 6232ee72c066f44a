/*
 * Cuts the bytes of a descriptor into lines of bounded length. next() looks for a line break in
 * the buffer and has fill() append more until one is found or input ends. Bytes after the break
 * stay buffered for the next call.
 */
#include "headless/input.h"

#include "platform/files.h"

namespace tf::headless {

bool LineInput::fill() {
  const std::size_t before = buffer_.size();
  return platform::read_some(fd_, buffer_) && buffer_.size() > before;
}

LineInput::Got LineInput::next(std::string& line) {
  line.clear();
  for (;;) {
    std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      // After a discard, these bytes are the tail of an overlong line and must not pass as a short
      // line.
      bool was_skipping = skipping_;
      skipping_ = false;
      if (!was_skipping && newline <= max_) line.assign(buffer_, 0, newline);
      buffer_.erase(0, newline + 1);
      scanned_ = 0;
      if (was_skipping || newline > max_) return Got::too_long;
      return Got::line;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() > max_) {
      // Only the end of this line is still of interest.
      skipping_ = true;
      buffer_.clear();
      scanned_ = 0;
    }
    if (!fill()) {
      bool was_skipping = skipping_;
      skipping_ = false;
      if (was_skipping) {
        buffer_.clear();
        return Got::too_long;
      }
      if (buffer_.empty()) return Got::end;
      line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return Got::line;
    }
  }
}

}  // namespace tf::headless

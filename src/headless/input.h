#pragma once
// The host's input, read line by line with a bound on the length of one line, so that a line
// without end cannot take all memory.

#include <cstddef>
#include <string>

namespace tf::headless {

class LineInput {
 public:
  // Reads from `fd` (not owned); lines longer than `max_bytes` are skipped whole.
  LineInput(int fd, std::size_t max_bytes) : fd_(fd), max_(max_bytes) {}

  enum class Got { line, too_long, end };
  // The next line without its line break (a last line without one counts too). On too_long
  // the line's bytes are dropped up to and including its line break; `line` is then empty.
  // Blocks the calling thread until a whole line or the end of input has come.
  Got next(std::string& line);

 private:
  // Reads more into buffer_; false at end of input or on a read error.
  bool fill();

  int fd_;
  std::size_t max_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line break
  bool skipping_ = false;    // inside a line that was too long
};

}  // namespace tf::headless

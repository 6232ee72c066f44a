#pragma once
// What the engine prints on its error stream, read as it arrives: whole lines out of pieces of
// any size, each line's own bound, and the log level the engine marks a line with when asked to
// ("-loglevel level+...").

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tf {

// Cuts a stream of bytes into lines at "\n" (a "\r" before it is dropped). A line longer than
// the bound is cut to it (the rest of that line is dropped), so no line can take more memory.
class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view)>;
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  void feed(std::string_view piece, const OnLine& on_line);
  // The last line, when the stream did not end with "\n".
  void finish(const OnLine& on_line);

 private:
  std::size_t max_line_;
  std::string line_;
  bool cut_ = false;  // the line being read has passed the bound
};

// The engine's log levels, least to most serious.
enum class LogLevel { unmarked, trace, debug, verbose, info, warning, error, fatal, panic };

// A line as the engine prints it with "level" in its log flags: "[ctx @ 0x..] [error] text"
// (no, one or two bracketed contexts before the level). `text` is the line without its level
// mark; `level` is LogLevel::unmarked for a line without one (the rest of a message that
// spans lines, or an engine that marks nothing).
struct MarkedLine {
  LogLevel level = LogLevel::unmarked;
  std::string text;
};
MarkedLine split_level(std::string_view line);

}  // namespace tf

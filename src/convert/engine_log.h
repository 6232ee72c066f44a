#pragma once
// The conversion engine's error stream, read as it arrives. The engine runs with its log lines
// marked by level ("-loglevel level+info", the conversion at "level+verbose" for its totals),
// so one run gives both its description of the file it converts (info and warning lines: the
// duration, whether it is an estimate) and its error text (error, fatal and panic lines), which
// decides a failure's message.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "probe/engine_text.h"

namespace tf {

class EngineLog {
 public:
  void feed(std::string_view piece);
  void finish();  // after the stream has ended

  // The description, up to platform::kCaptureLimit (the start of it: the input comes first),
  // as much as a capture run keeps of the engine's description of a file.
  const std::string& description() const { return description_; }
  // The error text, lines joined with "\n": its first and its last kErrorPart bytes when it is
  // longer than both together (platform::KeptOutput). Lines without a level mark count as the
  // message they continue; before any mark (an engine that marks nothing) they count as errors.
  std::string errors() const { return errors_.text(); }

  // The error text is only searched for known messages: they come first (opening the files) or
  // last (the fault that ended the run), and an engine may warn once per packet for hours in
  // between.
  static constexpr std::size_t kErrorPart = 64 << 10;

 private:
  void line(std::string_view l);

  LineSplitter lines_{64 << 10};
  LogLevel level_ = LogLevel::unmarked;  // of the last marked line
  std::string description_;
  platform::KeptOutput errors_{kErrorPart, kErrorPart};
};

}  // namespace tf

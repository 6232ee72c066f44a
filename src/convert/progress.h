#pragma once
// The engine's progress stream ("-progress pipe:1"): key=value lines, read as they arrive.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "convert/job.h"

namespace tf {

class EventChannel;

// The phase a "progress" event names while a file's loudness is measured (the first of two
// passes); the conversion's own progress names none.
inline constexpr std::string_view kMeasurePhase = "measure";

// Sends "progress" events for one job (at most four a second, only when the duration is
// known) from the `speed` and `out_time_us`/`out_time_ms` lines; other lines are ignored.
// Bytes may arrive in pieces of any size, split anywhere. A line longer than a few KiB is
// skipped, so the reader holds at most that much whatever the engine prints.
class ProgressReader {
 public:
  // `phase`: what the events say is under way (kMeasurePhase), empty for the conversion.
  ProgressReader(const Item& item, const EventChannel& events, std::string_view phase = {})
      : item_(item), events_(events), phase_(phase) {}

  void feed(std::string_view bytes);

  // Where the written sound ends, in seconds: the last time the engine reported
  // ("out_time_us", also at its end); nullopt when it reported none.
  std::optional<double> end_time() const { return end_; }

 private:
  void line(std::string_view l);

  const Item& item_;
  const EventChannel& events_;
  std::string_view phase_;
  std::string buffer_;     // the line under way
  bool overlong_ = false;  // the line under way is too long to be progress: skipped to its end
  std::string speed_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<double> end_;
};

}  // namespace tf

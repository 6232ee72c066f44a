#pragma once
// The check every finished output passes before it counts as done: it holds sound, and that
// sound is not shorter than the source's chosen track.
//
// What is expected comes from the engine itself, never from the request: its description of
// the source as it converts it (the container's duration, and whether that is only an
// estimate), and, when the output falls short of that, the chosen track's own length as the
// file declares it (one more engine run). What the output holds is the end time the engine
// reports as it writes; a long output is also read back through by the engine, since only what
// a player will read counts there (an AIFF whose sizes wrap past 4 GiB states the whole length
// in its header, yet its sound ends at 4 min 22 s).
//
// What the output holds is what the engine says it handed its encoder, in samples (its totals
// at the end of the run); the end time it reports follows timestamps, which jump over a
// damaged stretch. When that falls short, what the engine decoded from the source tells a
// source that holds less than it declares from a conversion that lost sound.
//
// Each engine run here blocks the calling thread (a batch worker) and stops at the cancel flag.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "probe/engine_text.h"
#include "probe/probe.h"

namespace tf {

class EngineLocation;
namespace platform {
class CancelFlag;
}

// When an output is read back by the engine besides its reported end time. A read costs one
// engine start (about 50 ms, a third of converting 20 s of sound to MP3) and a pass over the
// file's packets, so short outputs, which are most of a batch, are judged by the end time
// alone. Container fields overflow only far above these marks (4 GiB of 16-bit stereo is 6 h
// 45 min at 44.1 kHz; a 32-bit sample count lasts 27 h), and next to converting 10 minutes of
// sound the read is small.
struct OutputCheck {
  double read_back_seconds = 600;
  std::uintmax_t read_back_bytes = std::uintmax_t{1} << 30;
};

// How much shorter than expected an output may be: the larger of 1 s and 1 % of the expected
// length. Encoders pad or trim their first and last frames (tens of milliseconds: MP3, AAC,
// Opus), lossless encoders work in blocks of up to a second (WavPack), and a container's
// duration is that of its longest stream, which the engine rounds; none comes near 1 s, and 1 %
// leaves long files room for timestamps that drift. A cut or damaged file misses far more.
double shortfall_allowed(double expected);

// Seconds as a clock ("0:09", "4:07", "1:02:05"), whole seconds rounded half up.
std::string clock_text(double seconds);

// kOutputShorterMessage with both lengths as clocks: "... (3:22 of 6:40)."
std::string shorter_message(double got, double expected);

// kSourceShortMessage with both lengths as clocks: "This file holds only 0:12 of the 4:08 ...".
std::string source_short_message(double held, double declared);

// The totals a conversion run prints at its end ("-loglevel level+verbose"): the samples
// decoded from its input's audio, and for its output's audio stream the samples its encoder
// received, the packets written and the stream's rate (from the output's description). Fed
// every piece of the run's error stream; each line is bounded and only these numbers are kept.
// A total appears after every name the engine prints (a file name may hold a line that looks
// like one), so the last of each counts.
class SoundCount {
 public:
  // `output`: which of the run's outputs is counted (a run may write several).
  explicit SoundCount(std::size_t output = 0);
  void feed(std::string_view piece);
  void finish();

  // Seconds of sound the source gave (its decoded samples at `source_rate`), and the output
  // was given; nullopt when the run did not say (a stream kept as-is is not decoded).
  std::optional<double> decoded_seconds(std::uint32_t source_rate) const;
  std::optional<double> encoded_seconds() const;
  // The run printed its output's totals and they hold no sound: no audio stream, or one without
  // a single packet or sample.
  bool no_sound() const;
  // The engine stopped reading at a part of a chained Ogg file that changes codec (its demuxer
  // says so, and the run still ends with success).
  bool stopped_at_a_new_part() const { return new_part_; }

 private:
  void line(std::string_view l);

  LineSplitter lines_{4096};
  std::string output_heading_, stream_heading_, file_totals_, stream_totals_;
  bool in_output_ = false;  // within the output's description ("Output #0, ...")
  bool totals_ = false;     // the output's totals were printed ("Output file #0 (...):")
  std::optional<std::uint64_t> decoded_, encoded_, packets_;
  std::uint32_t rate_ = 0;  // of the output's audio stream
  bool new_part_ = false;
};

// What the job knows once the engine has ended with success.
struct FinishedOutput {
  std::filesystem::path source, output;  // absolute
  std::uint64_t track = 0;               // index among the source's audio streams
  ProbeReport source_report;             // the engine's description of the source
  std::optional<double> end_time;        // the engine's last reported time, in seconds
  std::uintmax_t size = 0;               // the output's size in bytes
  const SoundCount* sound = nullptr;     // the run's totals, when it counted
  bool copied = false;                   // the sound kept as-is (never decoded)
};

// Fails with the message for an output that is not whole, or with "cancelled" when the flag
// stopped it. An output that cannot be judged (nothing known to compare it with) passes.
Status check_output(const FinishedOutput& done, const EngineLocation& engine,
                    const platform::CancelFlag& cancel, const OutputCheck& policy);

}  // namespace tf

#include "convert/output_check.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "convert/engine_log.h"
#include "convert/job.h"
#include "convert/loudness.h"
#include "convert/texts.h"
#include "engine/location.h"
#include "platform/process.h"
#include "probe/engine_text.h"

namespace tf {

namespace {

// A duration the engine states as a fact: known, finite, above zero and not a guess.
std::optional<double> firm_duration(const ProbeReport& r) {
  if (r.estimated || !std::isfinite(r.duration) || r.duration <= 0) return std::nullopt;
  return r.duration;
}

bool is_cancelled(const std::string& error) {
  return error == kCancelled;
}

// The part of a run's description about its input: up to where it maps and describes outputs.
std::string_view input_part(std::string_view description) {
  for (std::size_t at = 0; at < description.size();) {
    const std::size_t nl = description.find('\n', at);
    const std::string_view line = description.substr(at, nl - at);
    if (line.starts_with("Stream mapping:") || line.starts_with("Output #"))
      return description.substr(0, at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return description;
}

// What the engine finds when it reads a finished output through: its description (the length
// its header states, whether it holds sound) and how far its sound goes when every packet is
// read (a header that states the full length over data cut at a size field's limit).
struct ReadBack {
  ProbeReport header;
  std::optional<double> end;
};

Result<ReadBack> read_back(const std::filesystem::path& output, std::uintmax_t size,
                           const EngineLocation& engine, const platform::CancelFlag& cancel) {
  Result<platform::Process> started = platform::Process::start(
      {.program = engine.path(),
       .args = {"-hide_banner", "-nostdin", "-loglevel", "level+info", "-nostats", "-progress",
                "pipe:1", "-i", platform::path_text(output), "-map", "0:a:0", "-c", "copy", "-f",
                "null", "-"},
       .background = true});
  if (!started) return fail(started.error());
  EngineLog log;
  LineSplitter progress(4096);
  std::optional<double> end;
  auto on_progress = [&end](std::string_view line) {
    if (!line.starts_with("out_time_us=")) return;
    double micros = 0;
    const std::string_view value = line.substr(12);
    auto [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), micros);
    if (ec == std::errc() && stop == value.data() + value.size() && std::isfinite(micros))
      end = micros / 1e6;
  };
  // Copying every packet once reads the whole file: allow for a slow disk.
  const auto limit = kProbeTimeLimit + std::chrono::seconds(size / (20 << 20));
  switch (platform::pump_output(
      *started,
      [&](std::string_view piece) {
        progress.feed(piece, on_progress);
        return true;
      },
      [&log](std::string_view piece) {
        log.feed(piece);
        return true;
      },
      &cancel, std::chrono::steady_clock::now() + limit)) {
    case platform::PumpEnd::cancelled:
      return fail(std::string(kCancelled));
    case platform::PumpEnd::timed_out:
      return fail(std::string(platform::kTimedOut));
    case platform::PumpEnd::stopped:  // the sinks above take every piece
      return fail(std::string(platform::kOutputTooLong));
    case platform::PumpEnd::drained:
      break;
  }
  progress.finish(on_progress);
  log.finish();
  if (Result<int> code = started->wait(); !code) return fail(code.error());
  return ReadBack{parse_report(text::utf8_lossy(input_part(log.description()))), end};
}

}  // namespace

double shortfall_allowed(double expected) {
  return std::max(1.0, expected * 0.01);
}

std::string clock_text(double seconds) {
  // Any length a file can state stays a number (beyond a million hours it is nonsense anyway).
  const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e13) : 0.0;
  const auto s = static_cast<std::uint64_t>(std::floor(bounded + 0.5));
  const std::uint64_t h = s / 3600, m = s % 3600 / 60, x = s % 60;
  auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(x) : std::to_string(m) + ":" + two(x);
}

std::string shorter_message(double got, double expected) {
  return tr(kOutputShorterMessage, {{"got", clock_text(got)}, {"expected", clock_text(expected)}});
}

std::string source_short_message(double held, double declared) {
  return tr(kSourceShortMessage, {{"held", clock_text(held)}, {"declared", clock_text(declared)}});
}

namespace {

// The number just before `suffix` in `text`, after the last '(' or ' ' before it
// ("2056 frames decoded (2105344 samples)" with " samples)": 2105344).
std::optional<std::uint64_t> count_before(std::string_view text, std::string_view suffix) {
  const std::size_t end = text.find(suffix);
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t from = text.find_last_of("( ", end == 0 ? 0 : end - 1);
  if (from == std::string_view::npos || from + 1 >= end) return std::nullopt;
  std::uint64_t v = 0;
  const char* first = text.data() + from + 1;
  const char* last = text.data() + end;
  auto [stop, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || stop != last) return std::nullopt;
  return v;
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

SoundCount::SoundCount(std::size_t output)
    : output_heading_("Output #" + std::to_string(output) + ", "),
      stream_heading_("  Stream #" + std::to_string(output) + ":"),
      file_totals_("Output file #" + std::to_string(output) + " ("),
      stream_totals_("  Output stream #" + std::to_string(output) + ":") {}

void SoundCount::feed(std::string_view piece) {
  lines_.feed(piece, [this](std::string_view l) { line(l); });
}

void SoundCount::finish() {
  lines_.finish([this](std::string_view l) { line(l); });
}

void SoundCount::line(std::string_view l) {
  const MarkedLine m = split_level(l);
  const std::string_view t = m.text;
  if (m.level == LogLevel::info) {
    // "Output #0, wav, to '...':" then "  Stream #0:0: Audio: pcm_s16le (...), 44100 Hz, ..."
    if (t.starts_with(output_heading_)) {
      in_output_ = true;
      rate_ = 0;
    } else if (in_output_ && !t.starts_with(" ")) {
      in_output_ = false;
    } else if (in_output_ && t.starts_with(stream_heading_) && has(t, ": Audio: ")) {
      // The output's one audio stream; the last such line, as a file name comes before it.
      const std::optional<std::uint64_t> hz = count_before(t, " Hz");
      rate_ = hz && *hz <= 1'000'000'000 ? static_cast<std::uint32_t>(*hz) : 0;
    }
    return;
  }
  if (m.level == LogLevel::error && t.starts_with("[ogg @ ") &&
      has(t, "] failed to create or replace stream"))
    new_part_ = true;
  if (m.level != LogLevel::verbose) return;
  // "Output file #0 (out.wav):", then per stream
  // "  Output stream #0:0 (audio): 2056 frames encoded (2105344 samples); 2056 packets muxed (...)"
  if (t.starts_with(file_totals_)) {
    totals_ = true;
    encoded_.reset();
    packets_.reset();
  } else if (t.starts_with("  Input stream #0:") && has(t, " (audio): ")) {
    if (std::optional<std::uint64_t> n = count_before(t, " samples); "); n && has(t, " decoded ("))
      decoded_ = n;
  } else if (totals_ && t.starts_with(stream_totals_) && has(t, " (audio): ")) {
    packets_ = count_before(t, " packets muxed");
    encoded_ = has(t, " encoded (") ? count_before(t, " samples); ") : std::nullopt;
  }
}

std::optional<double> SoundCount::decoded_seconds(std::uint32_t source_rate) const {
  if (!decoded_ || source_rate == 0) return std::nullopt;
  return static_cast<double>(*decoded_) / source_rate;
}

std::optional<double> SoundCount::encoded_seconds() const {
  if (!encoded_ || rate_ == 0) return std::nullopt;
  return static_cast<double>(*encoded_) / rate_;
}

bool SoundCount::no_sound() const {
  return totals_ && (!packets_ || *packets_ == 0 || (encoded_ && *encoded_ == 0));
}

Status check_output(const FinishedOutput& done, const EngineLocation& engine,
                    const platform::CancelFlag& cancel, const OutputCheck& policy) {
  if (done.sound && done.sound->no_sound()) return fail(tr(kNoSoundInOutput));
  if (done.sound && done.sound->stopped_at_a_new_part()) return fail(tr(kChainChangesMessage));
  // What was written: the samples the encoder was given, else (sound kept as-is) the end time.
  std::optional<double> written = done.sound ? done.sound->encoded_seconds() : std::nullopt;
  if (!written && done.end_time && std::isfinite(*done.end_time) && *done.end_time > 0)
    written = done.end_time;
  std::optional<double> got = written;

  // The file as the engine reads it back, when it is long (or the engine reported nothing):
  // the least of what its header states and how far its sound goes.
  std::optional<double> read;
  if (!got || *got >= policy.read_back_seconds || done.size >= policy.read_back_bytes) {
    Result<ReadBack> r = read_back(done.output, done.size, engine, cancel);
    if (!r && is_cancelled(r.error())) return fail(std::string(kCancelled));
    if (r) {
      if (r->header.tracks.empty()) return fail(tr(kNoSoundInOutput));
      read = firm_duration(r->header);
      if (r->end && *r->end > 0) read = read ? std::min(*read, *r->end) : *r->end;
      // A stream without a single packet, and the engine wrote none either.
      if (!read && !got) return fail(tr(kNoSoundInOutput));
    }
  }
  if (read) got = got ? std::min(*got, *read) : *read;
  if (!got) return {};
  // Sound the output lost after the engine wrote it (a header whose sizes wrapped).
  const bool lost_in_writing = read && written && *read < *written - shortfall_allowed(*written);

  // Short of what the source declares (`declared`): when the conversion wrote all the sound the
  // engine could decode from the source, the source itself holds no more (cut off, or damaged
  // within); a stream kept as-is holds the source's own packets.
  auto short_of = [&](double declared) -> Status {
    if (lost_in_writing) return fail(shorter_message(*got, declared));
    std::uint32_t rate = 0;
    if (done.track < done.source_report.tracks.size())
      rate = rate_of(done.source_report.tracks[done.track].rate);
    const std::optional<double> decoded =
        done.sound ? done.sound->decoded_seconds(rate) : std::nullopt;
    if (decoded && written && *written >= *decoded - shortfall_allowed(*decoded))
      return fail(source_short_message(*decoded, declared));
    if (done.copied && !decoded) return fail(source_short_message(*got, declared));
    return fail(shorter_message(*got, declared));
  };

  // Expected: the source's duration; without one, for an output read back, what the engine
  // says it wrote.
  const std::optional<double> source_duration = firm_duration(done.source_report);
  if (!source_duration) {
    // A WAV cut short: the engine guesses from what is left, its header still says the whole.
    const std::optional<double> declared = declared_wav_length(done.source);
    if (declared && *got < *declared - shortfall_allowed(*declared)) return short_of(*declared);
  }
  const std::optional<double> expected = source_duration ? source_duration : written;
  if (!expected || (!source_duration && !read)) return {};
  if (*got >= *expected - shortfall_allowed(*expected)) return {};
  if (!source_duration) return fail(shorter_message(*got, *expected));

  // Shorter than the file as a whole. The chosen track may itself be shorter: a film whose
  // sound ends before its picture, a track that starts late. Its own length decides.
  Result<std::optional<double>> track =
      declared_track_length(done.source, engine, done.track, kProbeTimeLimit, &cancel);
  if (!track) {
    if (is_cancelled(track.error())) return fail(std::string(kCancelled));
    return {};  // the engine could not tell (too slow, or it did not start): no alarm
  }
  if (!*track) return {};  // the file does not declare it
  if (*got >= **track - shortfall_allowed(**track)) return {};
  return short_of(**track);
}

}  // namespace tf

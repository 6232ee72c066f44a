#include "convert/output_check.h"

#include <algorithm>
#include <cmath>

#include "convert/job.h"
#include "platform/process.h"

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

}  // namespace

double shortfall_allowed(double expected) {
  return std::max(1.0, expected * 0.01);
}

std::string clock_text(double seconds) {
  const auto s = static_cast<std::uint64_t>(std::floor(std::max(0.0, seconds) + 0.5));
  const std::uint64_t h = s / 3600, m = s % 3600 / 60, x = s % 60;
  auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(x) : std::to_string(m) + ":" + two(x);
}

std::string shorter_message(double got, double expected) {
  return "The converted file is shorter than the source (" + clock_text(got) + " of " +
         clock_text(expected) + ").";
}

Status check_output(const FinishedOutput& done, const EngineLocation& engine,
                    const platform::CancelFlag& cancel, const OutputCheck& policy) {
  std::optional<double> got;
  if (done.end_time && std::isfinite(*done.end_time) && *done.end_time > 0) got = done.end_time;

  // The file as the engine reads it back, when it is long (or the engine reported nothing).
  std::optional<double> read_back;
  if (!got || *got >= policy.read_back_seconds || done.size >= policy.read_back_bytes) {
    Result<ProbeReport> r = describe_file(done.output, engine, kProbeTimeLimit, &cancel);
    if (!r && is_cancelled(r.error())) return fail(std::string(kCancelled));
    if (r) {
      if (r->tracks.empty()) return fail(kNoSoundInOutput);
      read_back = firm_duration(*r);
    }
  }
  if (read_back) got = got ? std::min(*got, *read_back) : *read_back;
  if (!got) return {};

  // Expected: the source's duration; without one, for an output read back, what the engine
  // says it wrote.
  const std::optional<double> source_duration = firm_duration(done.source_report);
  const std::optional<double> expected = source_duration ? source_duration : done.end_time;
  if (!expected || (!source_duration && !read_back)) return {};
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
  return fail(shorter_message(*got, **track));
}

}  // namespace tf

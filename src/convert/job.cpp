#include "convert/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "convert/engine_log.h"
#include "convert/progress.h"
#include "convert/texts.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/probe.h"
#include "probe/texts.h"
#include "storage/history.h"

namespace tf {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kStemChars = 180;
constexpr std::size_t kNameBytes = 255;  // the longest file name Linux file systems take

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string seconds_since_epoch() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// Deletes the output unless the job succeeded; errors in deleting are ignored.
struct PartialOutput {
  fs::path path;
  bool keep = false;
  ~PartialOutput() {
    std::error_code ec;
    if (!keep && !path.empty()) fs::remove(path, ec);
  }
};

// Runs one engine pass to its end: the progress stream to `progress`, the error stream to
// `log` (both drained together so neither pipe can fill up). Returns the exit code, or fails
// with kCancelled (the engine killed and reaped) or the system's text.
Result<int> run_pass(const EngineLocation& engine, std::vector<std::string> args,
                     ProgressReader& progress, EngineLog& log, const platform::CancelFlag& cancel) {
  Result<platform::Process> run = platform::Process::start(
      {.program = engine.path(), .args = std::move(args), .background = true});
  if (!run) return fail(tr(kEngineNotStartedMessage, {{"reason", run.error()}}));
  const platform::PumpEnd pumped = platform::pump_output(
      *run,
      [&progress](std::string_view piece) {
        progress.feed(piece);
        return true;
      },
      [&log](std::string_view piece) {
        log.feed(piece);
        return true;
      },
      &cancel);
  if (pumped == platform::PumpEnd::cancelled) return fail(std::string(kCancelled));
  log.finish();
  Result<int> code = run->wait();
  if (!code) return fail(code.error());
  if (cancel.is_set()) return fail(std::string(kCancelled));
  return *code;
}

}  // namespace

// --- Output name --------------------------------------------------------------------------

OutputName::OutputName(OutputName&& other) noexcept {
  *this = std::move(other);
}

OutputName& OutputName::operator=(OutputName&& other) noexcept {
  if (this != &other) {
    release();
    names_ = std::exchange(other.names_, nullptr);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

OutputName::~OutputName() {
  release();
}

void OutputName::release() {
  if (names_) names_->release(path_);
  names_ = nullptr;
}

void OutputNames::release(const fs::path& path) {
  std::lock_guard lock(mutex_);
  reserved_.erase(platform::path_key(path));
}

OutputName OutputNames::reserve(const fs::path& folder, const std::string& stem,
                                std::string_view ext, const fs::path& source) {
  const std::string e(ext);
  std::lock_guard lock(mutex_);
  auto take = [&](const fs::path& p) {
    reserved_.insert(platform::path_key(p));
    OutputName name;
    name.names_ = this;
    name.path_ = p;
    return name;
  };
  for (int n = 0; n <= 9999; ++n) {
    fs::path p = folder / platform::path_from_text(
                              n == 0 ? stem + "." + e : stem + " (" + std::to_string(n) + ")." + e);
    if (reserved_.count(platform::path_key(p)) || p == source || something_at(p)) continue;
    platform::File claim;
    switch (platform::create_new_file(p, /*follow_links=*/true, claim)) {
      case platform::Created::exists:
        continue;
      case platform::Created::made:
        return take(p);
      case platform::Created::failed:
        // Not writable here (or similar): the engine will meet the same fault and report it.
        return take(p);
    }
  }
  return take(folder / platform::path_from_text(stem + "-" + seconds_since_epoch() + "." + e));
}

// --- Pieces -------------------------------------------------------------------------------

std::string output_stem(const fs::path& source, std::string_view ext) {
  std::string name =
      source.has_filename() ? text::utf8_lossy(platform::path_text(source.stem())) : "audio";
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  std::string_view s = text::trim(name);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  s = text::trim(s);
  s = text::first_chars(s, kStemChars);
  const std::size_t suffix = std::string_view(" (9999).").size() + ext.size();
  s = text::fit_bytes(s, kNameBytes > suffix ? kNameBytes - suffix : 0);
  return s.empty() ? "audio" : std::string(s);
}

std::vector<std::string> engine_args(const Item& item, const JobOptions& options,
                                     const std::string& source, const std::string& output,
                                     const std::string& audio_filter) {
  const OutputFormat& f = *options.format;
  const bool copy = f.codec == "copy";
  const bool own_quality = f.id == "amr";  // its extra arguments fix rate, channels, bitrate
  // Log lines marked by level: the info lines describe the source (its duration, checked
  // against the output), the error lines make a failure's message. No running statistics on
  // the error stream: the progress stream has them.
  std::vector<std::string> a = {"-hide_banner",
                                "-nostdin",
                                "-y",
                                "-loglevel",
                                "level+info",
                                "-nostats",
                                "-progress",
                                "pipe:1",
                                "-stats_period",
                                "0.5",
                                "-i",
                                source,
                                "-map",
                                "0:a:" + std::to_string(item.track),
                                "-vn",
                                "-sn",
                                "-dn",
                                "-map_metadata",
                                options.keep_tags ? "0" : "-1"};
  if (!copy && !audio_filter.empty()) a.insert(a.end(), {"-af", audio_filter});
  a.insert(a.end(), {"-c:a", std::string(f.codec)});
  if (!copy && options.bitrate != 0)
    a.insert(a.end(), {"-b:a", std::to_string(options.bitrate) + "k"});
  if (!copy && !own_quality && options.sample_rate != 0)
    a.insert(a.end(), {"-ar", std::to_string(options.sample_rate)});
  if (!copy && !own_quality && options.channels != 0)
    a.insert(a.end(), {"-ac", std::to_string(options.channels)});
  if (!copy && f.id == "mp3") a.insert(a.end(), {"-id3v2_version", "3"});
  for (std::string_view x : f.extra_args) a.emplace_back(x);
  a.push_back(output);
  return a;
}

std::vector<std::string> measure_args(const Item& item, const std::string& source,
                                      const std::string& audio_filter) {
  return {"-hide_banner",
          "-nostdin",
          "-loglevel",
          "level+info",
          "-nostats",
          "-progress",
          "pipe:1",
          "-stats_period",
          "0.5",
          "-i",
          source,
          "-map",
          "0:a:" + std::to_string(item.track),
          "-vn",
          "-sn",
          "-dn",
          "-af",
          audio_filter,
          "-f",
          "null",
          "-"};
}

std::string engine_failure_message(std::string_view err, std::string_view codec) {
  auto has = [&](std::string_view s) { return err.find(s) != std::string_view::npos; };
  if (has("Permission denied")) return tr(kOutputDeniedMessage);
  if (has("No space left")) return tr(kDiskFullMessage);
  if (codec == "copy" && (has("codec not currently supported") || has("Could not write header")))
    return tr(kNotCopyableMessage);
  if (has("matches no streams")) return tr(kNoSoundMessage);
  std::vector<std::string_view> ls = text::lines(err);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    std::string_view line = text::trim(*it);
    if (!line.empty())
      return tr(kConversionFailedBecause, {{"reason", text::first_chars(line, 160)}});
  }
  return tr(kConversionFailedMessage);
}

// --- The job ------------------------------------------------------------------------------

Result<JobResult> convert_one(const Item& item, const JobOptions& options,
                              const platform::CancelFlag& cancel, const JobServices& services) {
  const EventChannel& events = services.events;
  UnfinishedOutputs* unfinished = services.unfinished;
  const fs::path source = platform::path_from_text(item.path);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return fail(tr(kSourceGoneMessage));
  // Otherwise the engine's "Permission denied" would read as a fault of the output folder.
  if (permission_denied(source)) return fail(tr(kUnreadableMessage));

  fs::path folder = options.folder ? *options.folder : source.parent_path();
  if (folder.empty()) folder = ".";
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    return fail(
        tr(kFolderNotMadeMessage, {{"folder", text::utf8_lossy(platform::path_text(folder))}}));
  // Absolute paths can only be read as local files: a relative "-x.mp4" or "concat:a|b"
  // would otherwise reach the engine as an option or a protocol.
  const fs::path abs_folder = fs::absolute(folder, ec).lexically_normal();
  const fs::path abs_source = fs::absolute(source, ec);

  const OutputFormat& format = *options.format;
  OutputName name = services.output_names.reserve(abs_folder, output_stem(source, format.ext),
                                                  format.ext, abs_source.lexically_normal());
  // Entered before the engine starts and cleared after the partial file is gone (members of
  // this scope end in reverse order), so a killed run's output is found at the next start.
  struct Record {
    UnfinishedOutputs* outputs;
    fs::path path;
    ~Record() {
      if (outputs) outputs->remove(path);
    }
  } record{unfinished && unfinished->add(name.path()) ? unfinished : nullptr, name.path()};
  PartialOutput partial{name.path()};
  const std::string out = text::utf8_lossy(platform::path_text(name.path()));

  const auto started = Clock::now();
  events.emit_logged(payload::start(item.id, out));

  // Even loudness, first pass: the chosen track measured as the conversion will shape it. The
  // original audio kept as-is has nothing to apply a gain to.
  std::optional<LoudnessPlan> plan;
  std::string filter;
  if (options.loudness != 0 && format.codec != "copy") {
    const AudioShape shape = fixed_shape(format, options.sample_rate, options.channels);
    events.emit_logged(payload::progress(item.id, 0, "", kMeasurePhase));
    ProgressReader measuring(item, events, kMeasurePhase);
    EngineLog measured;
    Result<int> code = run_pass(services.engine,
                                measure_args(item, platform::path_text(abs_source),
                                             measure_filter(options.loudness, shape)),
                                measuring, measured, cancel);
    if (!code) return fail(code.error());
    if (*code != 0)
      return fail(engine_failure_message(text::utf8_lossy(measured.errors()), format.codec));
    const std::string description = text::utf8_lossy(measured.description());
    std::optional<LoudnormReport> report = parse_loudnorm_report(description);
    if (!report) return fail(tr(kLoudnessNotMeasured));
    plan = plan_loudness(options.loudness, *report);  // silence: converted as it is
    if (plan) {
      std::uint32_t rate = shape.rate;
      if (rate == 0) {
        const ProbeReport source_report = parse_report(description);
        if (item.track < source_report.tracks.size())
          rate = rate_of(source_report.tracks[item.track].rate);
      }
      // A rate the engine did not state: the common one, never loudnorm's inner 192 kHz.
      filter = gain_filter(*plan, shape, rate != 0 ? rate : 48000);
    }
  }

  ProgressReader progress(item, events);
  EngineLog log;
  Result<int> code = run_pass(services.engine,
                              engine_args(item, options, platform::path_text(abs_source),
                                          platform::path_text(name.path()), filter),
                              progress, log, cancel);
  if (!code) return fail(code.error());

  const std::uintmax_t size = fs::file_size(name.path(), ec);
  // An empty file is never a finished conversion, whatever the exit code says.
  if (*code == 0 && fs::is_regular_file(name.path(), ec) && size > 0 &&
      size != std::uintmax_t(-1)) {
    if (plan && plan->by_loudnorm) {
      // loudnorm reports how it worked; anything but one gain throughout is not what was asked.
      std::optional<LoudnormReport> applied =
          parse_loudnorm_report(text::utf8_lossy(log.description()));
      if (!applied || applied->normalization_type != "linear") return fail(tr(kLoudnessNotLinear));
    }
    Status whole = check_output({.source = abs_source,
                                 .output = name.path(),
                                 .track = item.track,
                                 .source_report = parse_report(text::utf8_lossy(log.description())),
                                 .end_time = progress.end_time(),
                                 .size = size},
                                services.engine, cancel, services.check);
    if (!whole) return fail(whole.error());
    if (cancel.is_set()) return fail(std::string(kCancelled));
    const double secs = std::chrono::duration<double>(Clock::now() - started).count();
    services.history.add(text::utf8_lossy(item.path), out, std::string(format.name),
                         options.bitrate, size, plan ? plan->target : 0);
    partial.keep = true;
    return JobResult{out, size, secs, plan};
  }
  return fail(engine_failure_message(text::utf8_lossy(log.errors()), format.codec));
}

}  // namespace tf

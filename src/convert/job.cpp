#include "convert/job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "convert/after_success.h"
#include "convert/engine_errors.h"
#include "convert/engine_log.h"
#include "convert/existing_outputs.h"
#include "convert/keep_lossy.h"
#include "convert/progress.h"
#include "convert/texts.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "formats/limits.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/cover_memo.h"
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

bool OutputNames::reserved(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return reserved_.count(platform::path_key(path)) > 0;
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

std::optional<OutputName> OutputNames::hold(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (!reserved_.insert(platform::path_key(path)).second) return std::nullopt;
  OutputName name;
  name.names_ = this;
  name.path_ = path;
  return name;
}

// --- Engine runs ------------------------------------------------------------------------

Result<int> run_pass(const EngineLocation& engine, std::vector<std::string> args,
                     ProgressReader& progress, EngineLog& log, const platform::CancelFlag& cancel,
                     SoundCount* sound, std::span<SoundCount* const> more) {
  Result<platform::Process> run = platform::Process::start(
      {.program = engine.path(), .args = std::move(args), .background = true});
  if (!run) return fail(tr(kEngineNotStartedMessage, {{"reason", run.error()}}));
  const platform::PumpEnd pumped = platform::pump_output(
      *run,
      [&progress](std::string_view piece) {
        progress.feed(piece);
        return true;
      },
      [&log, sound, &more](std::string_view piece) {
        log.feed(piece);
        if (sound) sound->feed(piece);
        for (SoundCount* other : more) other->feed(piece);
        return true;
      },
      &cancel);
  if (pumped == platform::PumpEnd::cancelled) return fail(std::string(kCancelled));
  log.finish();
  if (sound) sound->finish();
  for (SoundCount* other : more) other->finish();
  Result<int> code = run->wait();
  if (!code) return fail(code.error());
  if (cancel.is_set()) return fail(std::string(kCancelled));
  return *code;
}

// --- Pieces -------------------------------------------------------------------------------

namespace {

// A name as output names are written: text (invalid bytes replaced), reserved characters and
// controls as "_", white space and trailing dots trimmed, at most kStemChars characters and
// `max_bytes` bytes. May be empty.
std::string clean_name(const std::string& bytes, std::size_t max_bytes) {
  std::string name = text::utf8_lossy(bytes);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  std::string_view s = text::trim(name);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  s = text::trim(s);
  s = text::first_chars(s, kStemChars);
  return std::string(text::fit_bytes(s, max_bytes));
}

}  // namespace

std::string output_stem(const fs::path& source, std::string_view ext) {
  if (!source.has_filename()) return "audio";
  const std::size_t suffix = std::string_view(" (9999).").size() + ext.size();
  std::string s =
      clean_name(platform::path_text(source.stem()), kNameBytes > suffix ? kNameBytes - suffix : 0);
  return s.empty() ? "audio" : s;
}

std::string subfolder_name(const fs::path& part) {
  std::string name = clean_name(platform::path_text(part), kNameBytes);
  // A name of dots (and blanks) only would be "." or "..": it becomes "_".
  if (name.find_first_not_of('.') == std::string::npos) name = "_";
  return name;
}

Result<fs::path> make_subfolders(const fs::path& root, const fs::path& relative) {
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return fail(text::utf8_lossy(platform::path_text(root)));
  fs::path at = root;
  for (const fs::path& part : relative) {
    at /= platform::path_from_text(subfolder_name(part));
    const std::string shown = text::utf8_lossy(platform::path_text(at));
    fs::file_status st = fs::symlink_status(at, ec);
    if (!fs::exists(st)) {
      // Made here, or by another job at the same moment.
      if (!fs::create_directory(at, ec) && ec) return fail(shown);
      st = fs::symlink_status(at, ec);
    }
    if (fs::is_symlink(st)) {
      const fs::path target = fs::canonical(at, ec);
      if (ec || !path_within(top, target) || !fs::is_directory(target, ec)) return fail(shown);
    } else if (!fs::is_directory(st)) {
      return fail(shown);
    }
  }
  // Whatever the names were, the folder is inside the output folder.
  const fs::path made = fs::canonical(at, ec);
  if (ec || !path_within(top, made)) return fail(text::utf8_lossy(platform::path_text(at)));
  return at;
}

namespace {

// Tags a container keeps on its streams about the stream itself (Matroska's statistics, MP4's
// handler), never about the recording: not carried with the chosen track's tags.
constexpr std::array<std::string_view, 9> kStreamOnlyTags = {"DURATION",
                                                             "handler_name",
                                                             "vendor_id",
                                                             "BPS",
                                                             "NUMBER_OF_FRAMES",
                                                             "NUMBER_OF_BYTES",
                                                             "_STATISTICS_TAGS",
                                                             "_STATISTICS_WRITING_APP",
                                                             "_STATISTICS_WRITING_DATE_UTC"};

std::string joined_filter(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "," + b;
}

}  // namespace

std::vector<std::string> engine_args(const Item& item, const JobOptions& options,
                                     const std::string& source, const std::string& output,
                                     const CoverArgs& cover, const std::string& audio_filter,
                                     const AudioFit& fit) {
  const OutputFormat& f = *options.format;
  const bool copy = f.codec == "copy";
  const bool own_quality = f.id == "amr";  // its extra arguments fix rate, channels, bitrate
  const std::string track = "0:a:" + std::to_string(item.track);
  // Log lines marked by level: the info lines describe the source (its duration, checked
  // against the output), the error lines make a failure's message, the verbose ones end with
  // the samples decoded and encoded (what the output holds). No running statistics on the
  // error stream: the progress stream has them.
  std::vector<std::string> a = {"-hide_banner",  "-nostdin", "-y",        "-loglevel",
                                "level+verbose", "-nostats", "-progress", "pipe:1",
                                "-stats_period", "0.5",      "-i",        source};
  // The cover: its picture stream (never a video stream of the source: the probe tells the one
  // marked as an attached picture), or a comment from a metadata file.
  const bool picture = options.keep_tags && cover.stream.has_value();
  const bool comment = options.keep_tags && !cover.metadata_file.empty();
  if (comment) a.insert(a.end(), {"-f", "ffmetadata", "-i", cover.metadata_file});
  a.insert(a.end(), {"-map", track});
  if (picture)
    a.insert(a.end(), {"-map", "0:" + std::to_string(*cover.stream)});
  else
    a.emplace_back("-vn");
  a.insert(a.end(), {"-sn", "-dn"});
  if (options.keep_tags) {
    // The file's tags, then the chosen track's: Ogg, Opus, Speex and WebM keep theirs on the
    // stream. Where both have a tag, the first map's value stays.
    a.insert(a.end(),
             {"-map_metadata", "0", "-map_metadata", "0:s:a:" + std::to_string(item.track)});
    // A stream given tags of its own (the Ogg cover's comment) takes no others by itself.
    if (comment)
      a.insert(a.end(), {"-map_metadata:s:a:0", "1:g", "-map_metadata:s:a:0", "0:g",
                         "-map_metadata:s:a:0", "0:s:a:" + std::to_string(item.track)});
    for (std::string_view tag : kStreamOnlyTags)
      a.insert(a.end(),
               {"-metadata", std::string(tag) + "=", "-metadata:s:a:0", std::string(tag) + "="});
  } else {
    a.insert(a.end(), {"-map_metadata", "-1"});
  }
  const std::string filter = joined_filter(audio_filter, fit.filter);
  if (!copy && !filter.empty()) a.insert(a.end(), {"-af", filter});
  a.insert(a.end(), {"-c:a", std::string(f.codec)});
  if (picture) a.insert(a.end(), {"-c:v", cover.codec, "-disposition:v:0", "attached_pic"});
  const std::uint32_t bitrate = fit.bitrate != 0 ? fit.bitrate : options.bitrate;
  const std::uint32_t rate = fit.rate != 0 ? fit.rate : options.sample_rate;
  const std::uint32_t channels = fit.channels != 0 ? fit.channels : options.channels;
  if (!copy && bitrate != 0) a.insert(a.end(), {"-b:a", std::to_string(bitrate) + "k"});
  if (!copy && !own_quality && rate != 0) a.insert(a.end(), {"-ar", std::to_string(rate)});
  if (!copy && !own_quality && channels != 0) a.insert(a.end(), {"-ac", std::to_string(channels)});
  // ID3v2.4: version 2.3 has no frame for a full date ("2018-10-27" would keep only its year).
  if (!copy && f.id == "mp3") a.insert(a.end(), {"-id3v2_version", "4"});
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

namespace {

// The engine's description of the source alone: a metadata file read as a second input comes
// after it and says nothing of the sound.
std::string source_description(const EngineLog& log) {
  std::string d = text::utf8_lossy(log.description());
  if (auto second = d.find("\nInput #1,"); second != std::string::npos) d.resize(second + 1);
  return d;
}

// The engine read the source's header (it describes what it opened before anything else).
bool opened(std::string_view description) {
  return description.starts_with("Input #0,") ||
         description.find("\nInput #0,") != std::string_view::npos;
}

// What the chosen track needs changed for the format, as the engine describes the source;
// nothing when the description does not show the track.
AudioFit fit_for(const ProbeReport& described, const Item& item, const JobOptions& options) {
  if (item.track >= described.tracks.size()) return {};
  const AudioTrack& t = described.tracks[item.track];
  return fit_audio(*options.format, {options.bitrate, options.sample_rate, options.channels},
                   source_shape(t.codec, t.rate, t.channels));
}

// The row's sentence when the chosen quality could not be kept.
std::string fit_note(const AudioFit& fit, const JobOptions& options) {
  if (fit.bitrate != 0 && options.bitrate != 0)
    return tr(fit.bitrate < options.bitrate ? kBitrateLoweredNote : kBitrateRaisedNote,
              {{"chosen", std::to_string(options.bitrate)}, {"used", std::to_string(fit.bitrate)}});
  if (fit.rate != 0 && options.sample_rate != 0)
    return tr(kRateChangedNote, {{"chosen", std::to_string(options.sample_rate)},
                                 {"used", std::to_string(fit.rate)}});
  return {};
}

}  // namespace

// --- The job ------------------------------------------------------------------------------

namespace {

// One attempt of convert_one. `stale_cover`: set when the engine found no stream under the
// cover's number that the probe saw.
Result<JobResult> convert_once(const Item& item, const JobOptions& options,
                               const platform::CancelFlag& cancel, const JobServices& services,
                               bool& stale_cover) {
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
  // A file that came in through a folder keeps its place in that folder's tree.
  if (options.folder && options.keep_folders && !item.folder.empty()) {
    Result<fs::path> inner = make_subfolders(folder, item.folder);
    if (!inner) return fail(tr(kFolderNotMadeMessage, {{"folder", inner.error()}}));
    folder = std::move(*inner);
  }
  // Absolute paths can only be read as local files: a relative "-x.mp4" or "concat:a|b"
  // would otherwise reach the engine as an option or a protocol.
  const fs::path abs_folder = fs::absolute(folder, ec).lexically_normal();
  const fs::path abs_source = fs::absolute(source, ec);

  // Where the output goes when its name is taken already; an up-to-date output needs no engine.
  const std::string_view ext = options.format->ext;
  OutputPlace place =
      place_output(services.output_names, abs_folder, output_stem(source, ext), ext,
                   abs_source.lexically_normal(), options.existing, services.written);
  if (place.kind != OutputPlace::Kind::write)
    return unwritten_outcome(place, abs_source, item, options, services);
  const OutputName& name = place.claim;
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
  // A lossy source already in the chosen format keeps its sound as it is.
  Result<LossyChoice> lossy = choose_lossy(abs_source, item, options, cancel, services.engine);
  if (!lossy) return fail(lossy.error());
  const OutputFormat& format = lossy->format ? *lossy->format : *options.format;
  // Evened, the measuring pass describes the source as well, and the cover is found in that
  // description instead of one engine run more.
  const bool evened = options.loudness != 0 && format.codec != "copy";
  std::optional<CoverFiles> cover;
  if (!evened) {
    Result<CoverFiles> found =
        prepare_cover(abs_source, format, options, lossy->described(), cancel, services);
    if (!found) return fail(found.error());
    cover.emplace(std::move(*found));
  }
  const std::string out = text::utf8_lossy(platform::path_text(place.final_path));

  const auto started = Clock::now();
  events.emit_logged(payload::start(item.id, out));

  // Even loudness, first pass: the chosen track measured as the conversion will shape it. The
  // original audio kept as-is has nothing to apply a gain to.
  std::optional<LoudnessPlan> plan;
  std::string filter;
  // What the encoder needs changed, once a description of the source says.
  std::optional<AudioFit> fit;
  if (evened) {
    const AudioShape fixed = fixed_shape(format, options.sample_rate, options.channels);
    WrittenShape shape{fixed};
    std::string description;
    ProbeReport source_report;
    // Measured in the shape that is written, which the source's channel count (known from this
    // pass's description) may change: then once more in that shape.
    for (int pass = 0;; ++pass) {
      events.emit_logged(payload::progress(item.id, 0, "", kMeasurePhase));
      ProgressReader measuring(item, events, kMeasurePhase);
      EngineLog measured;
      Result<int> code = run_pass(services.engine,
                                  measure_args(item, platform::path_text(abs_source),
                                               written_measure_filter(options.loudness, shape)),
                                  measuring, measured, cancel);
      if (!code) return fail(code.error());
      description = text::utf8_lossy(measured.description());
      if (*code != 0) {
        EngineFailure failure =
            engine_failure(text::utf8_lossy(measured.errors()), format, opened(description));
        return fail(std::move(failure.message), std::move(failure.details));
      }
      source_report = parse_report(description);
      const std::uint32_t channels = item.track < source_report.tracks.size()
                                         ? channel_count(source_report.tracks[item.track].channels)
                                         : 0;
      const WrittenShape written = written_shape(format, fixed, channels);
      if (pass > 0 ||
          (written.shape.channels == shape.shape.channels && written.ebur128 == shape.ebur128))
        break;
      shape = written;
    }
    std::optional<LoudnormReport> report =
        shape.ebur128 ? parse_ebur128_report(description) : parse_loudnorm_report(description);
    if (!report) return fail(tr(kLoudnessNotMeasured));
    Result<CoverFiles> found =
        prepare_cover(abs_source, format, options, &source_report, cancel, services);
    if (!found) return fail(found.error());
    cover.emplace(std::move(*found));
    fit = fit_for(source_report, item, options);
    // Silence: converted as it is.
    plan = plan_loudness(options.loudness, *report, encoder_overshoot(format));
    if (plan && shape.ebur128) plan->by_loudnorm = false;
    if (plan) {
      std::uint32_t rate = fit->rate != 0 ? fit->rate : shape.shape.rate;
      if (rate == 0 && item.track < source_report.tracks.size())
        rate = rate_of(source_report.tracks[item.track].rate);
      // A rate the engine did not state: the common one, never loudnorm's inner 192 kHz.
      filter = gain_filter(*plan, shape.shape, rate != 0 ? rate : 48000);
    }
  }

  // Without a description beforehand, the conversion runs as chosen; when the encoder refuses
  // the sound, its own description of the source says what to change, and it runs once more.
  const JobOptions applied = lossy->applied(options);
  if (!fit && lossy->report) fit = fit_for(*lossy->report, item, applied);
  for (;;) {
    ProgressReader progress(item, events);
    EngineLog log;
    SoundCount sound;
    Result<int> code = run_pass(services.engine,
                                engine_args(item, applied, platform::path_text(abs_source),
                                            platform::path_text(name.path()), cover->args, filter,
                                            fit.value_or(AudioFit{})),
                                progress, log, cancel, &sound);
    if (!code) return fail(code.error());
    const std::string description = source_description(log);

    const std::uintmax_t size = fs::file_size(name.path(), ec);
    // An empty file is never a finished conversion, whatever the exit code says.
    if (*code == 0 && fs::is_regular_file(name.path(), ec) && size > 0 &&
        size != std::uintmax_t(-1)) {
      if (plan && plan->by_loudnorm) {
        // loudnorm reports how it worked; anything but one gain throughout is not what was
        // asked.
        std::optional<LoudnormReport> applied_gain =
            parse_loudnorm_report(text::utf8_lossy(log.description()));
        if (!applied_gain || applied_gain->normalization_type != "linear")
          return fail(tr(kLoudnessNotLinear));
      }
      const ProbeReport source_report = parse_report(description);
      Status whole = check_output({.source = abs_source,
                                   .output = name.path(),
                                   .track = item.track,
                                   .source_report = source_report,
                                   .end_time = progress.end_time(),
                                   .size = size,
                                   .sound = &sound,
                                   .copied = format.codec == "copy"},
                                  services.engine, cancel, services.check);
      if (!whole) return fail(whole.error());
      if (cancel.is_set()) return fail(std::string(kCancelled));
      // An encoder that lowers a bitrate by itself (LAME, AAC) says nothing: the table does.
      if (!fit) {
        fit = fit_for(source_report, item, applied);
        // DSD decodes at a rate every PCM format takes but no one wants: once more, resampled.
        if (fit->rate != 0 && item.track < source_report.tracks.size() &&
            source_report.tracks[item.track].codec.starts_with("dsd_"))
          continue;
      }
      Result<Landed> landed = land_output(place, abs_source, item, options, services);
      if (!landed) return fail(landed.error());
      const std::uint32_t bitrate =
          lossy->format ? 0 : (fit->bitrate != 0 ? fit->bitrate : options.bitrate);
      const double secs = std::chrono::duration<double>(Clock::now() - started).count();
      services.history.add(text::utf8_lossy(item.path), out, std::string(format.name), bitrate,
                           size, plan ? plan->target : 0, landed->source == SourceAfter::trashed);
      partial.keep = true;
      JobResult result{out,
                       size,
                       secs,
                       plan,
                       lossy->format ? Outcome::copied : Outcome::converted,
                       landed->source,
                       landed->side_files};
      result.note = fit_note(*fit, applied);
      return result;
    }
    const std::string errors = text::utf8_lossy(log.errors());
    stale_cover = cover->recalled && errors.find("matches no streams") != std::string::npos;
    EngineFailure failure = engine_failure(errors, format, opened(description));
    if (*code == 0 && failure.details.empty()) failure.message = tr(kNothingWrittenMessage);
    if (!fit && failure.refused) {
      fit = fit_for(parse_report(description), item, applied);
      if (fit->any()) continue;
    }
    return fail(std::move(failure.message), std::move(failure.details));
  }
}

}  // namespace

Result<JobResult> convert_one(const Item& item, const JobOptions& options,
                              const platform::CancelFlag& cancel, const JobServices& services) {
  bool stale_cover = false;
  Result<JobResult> done = convert_once(item, options, cancel, services, stale_cover);
  if (done || !stale_cover) return done;
  // The file changed since it was probed without a trace in its stamp, and its cover went: once
  // more, with the cover as the engine describes the file now.
  JobServices asked = services;
  asked.covers = nullptr;
  return convert_once(item, options, cancel, asked, stale_cover);
}

}  // namespace tf

#include "convert/job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "convert/after_success.h"
#include "convert/engine_log.h"
#include "convert/existing_outputs.h"
#include "convert/keep_lossy.h"
#include "convert/progress.h"
#include "convert/texts.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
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

// Runs one engine pass to its end: the progress stream to `progress`, the error stream to
// `log` (both drained together so neither pipe can fill up). Returns the exit code, or fails
// with kCancelled (the engine killed and reaped) or the system's text. `sound`, when given,
// reads the error stream's totals as well.
Result<int> run_pass(const EngineLocation& engine, std::vector<std::string> args,
                     ProgressReader& progress, EngineLog& log, const platform::CancelFlag& cancel,
                     SoundCount* sound = nullptr) {
  Result<platform::Process> run = platform::Process::start(
      {.program = engine.path(), .args = std::move(args), .background = true});
  if (!run) return fail(tr(kEngineNotStartedMessage, {{"reason", run.error()}}));
  const platform::PumpEnd pumped = platform::pump_output(
      *run,
      [&progress](std::string_view piece) {
        progress.feed(piece);
        return true;
      },
      [&log, sound](std::string_view piece) {
        log.feed(piece);
        if (sound) sound->feed(piece);
        return true;
      },
      &cancel);
  if (pumped == platform::PumpEnd::cancelled) return fail(std::string(kCancelled));
  log.finish();
  if (sound) sound->finish();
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

CoverPlace cover_place(const OutputFormat& f) {
  for (std::string_view id : {"mp3", "m4a", "m4r", "alac", "flac"})
    if (f.id == id) return CoverPlace::attached;
  if (f.id == "ogg" || f.id == "opus") return CoverPlace::comment;
  return CoverPlace::none;
}

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::optional<std::string> picture_block(std::string_view picture, std::string_view mime,
                                         std::uint32_t width, std::uint32_t height) {
  // A FLAC metadata block's length has 24 bits.
  constexpr std::size_t kBlockLimit = (std::size_t{1} << 24) - 1;
  const std::size_t size = 8 * 4 + mime.size() + picture.size();
  if (size > kBlockLimit) return std::nullopt;
  std::string block;
  block.reserve(size);
  put_u32(block, 3);  // front cover
  put_u32(block, static_cast<std::uint32_t>(mime.size()));
  block += mime;
  put_u32(block, 0);  // no description
  put_u32(block, width);
  put_u32(block, height);
  put_u32(block, 24);  // bits per pixel
  put_u32(block, 0);   // not an indexed picture
  put_u32(block, static_cast<std::uint32_t>(picture.size()));
  block += picture;
  return base64(block);
}

std::string picture_metadata_file(std::string_view block) {
  // The format's special characters are "=", ";", "#", "\" and line ends; base64 has only "=".
  std::string out = ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=";
  out.reserve(out.size() + block.size() + block.size() / 64 + 2);
  for (char c : block) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  out += '\n';
  return out;
}

std::vector<std::string> engine_args(const Item& item, const JobOptions& options,
                                     const std::string& source, const std::string& output,
                                     const CoverArgs& cover, const std::string& audio_filter) {
  const OutputFormat& f = *options.format;
  const bool copy = f.codec == "copy";
  const bool own_quality = f.id == "amr";  // its extra arguments fix rate, channels, bitrate
  // Log lines marked by level: the info lines describe the source (its duration, checked
  // against the output), the error lines make a failure's message, the verbose ones end with
  // the samples decoded and encoded (what the output holds). No running statistics on the
  // error stream: the progress stream has them.
  std::vector<std::string> a = {"-hide_banner",  "-nostdin", "-y",        "-loglevel",
                                "level+verbose", "-nostats", "-progress", "pipe:1",
                                "-stats_period", "0.5",      "-i",        source};
  // The cover: its picture stream copied as it is (never a video stream of the source: the
  // probe tells the one marked as an attached picture), or a comment from a metadata file.
  const bool picture = options.keep_tags && cover.stream.has_value();
  const bool comment = options.keep_tags && !cover.metadata_file.empty();
  if (comment) a.insert(a.end(), {"-f", "ffmetadata", "-i", cover.metadata_file});
  a.insert(a.end(), {"-map", "0:a:" + std::to_string(item.track)});
  if (picture)
    a.insert(a.end(), {"-map", "0:" + std::to_string(*cover.stream)});
  else
    a.emplace_back("-vn");
  a.insert(a.end(), {"-sn", "-dn", "-map_metadata", options.keep_tags ? "0" : "-1"});
  if (comment) a.insert(a.end(), {"-map_metadata:s:a:0", "1:g"});
  if (!copy && !audio_filter.empty()) a.insert(a.end(), {"-af", audio_filter});
  a.insert(a.end(), {"-c:a", std::string(f.codec)});
  if (picture) a.insert(a.end(), {"-c:v", "copy", "-disposition:v:0", "attached_pic"});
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

// --- The cover ----------------------------------------------------------------------------

namespace {

// The pictures every container of CoverPlace takes as they are.
std::optional<std::string_view> picture_mime(std::string_view codec) {
  if (codec == "mjpeg") return "image/jpeg";
  if (codec == "png") return "image/png";
  return std::nullopt;
}

// The cover's part of a job: the engine's arguments and the files written for them, deleted
// (and cleared from the unfinished record) when the job ends, however it ends.
struct CoverFiles {
  CoverArgs args;
  std::vector<fs::path> files;
  UnfinishedOutputs* unfinished = nullptr;
  bool recalled = false;  // the picture stream is the one the probe saw, not asked again

  CoverFiles() = default;
  CoverFiles(CoverFiles&& other) noexcept
      : args(std::move(other.args)),
        files(std::exchange(other.files, {})),
        unfinished(other.unfinished),
        recalled(other.recalled) {}
  CoverFiles& operator=(CoverFiles&&) = delete;
  ~CoverFiles() {
    for (const fs::path& f : files) remove(f);
  }

  // A new file of its own in `folder`, open in `file` and entered in the unfinished record;
  // empty on failure.
  fs::path create(const fs::path& folder, std::string_view suffix, platform::File& file) {
    static std::atomic<std::uint64_t> counter{0};
    const fs::path path = folder / ("cover-" + std::to_string(platform::process_id()) + "-" +
                                    std::to_string(counter.fetch_add(1)) + std::string(suffix));
    if (platform::create_new_file(path, /*follow_links=*/false, file) != platform::Created::made)
      return {};
    files.push_back(path);
    if (unfinished) unfinished->add(path);
    return path;
  }
  void remove(const fs::path& f) {
    std::error_code ec;
    fs::remove(f, ec);
    if (unfinished) unfinished->remove(f);
  }
};

constexpr std::chrono::milliseconds kPictureTimeLimit{30000};
// No picture block holds more; the engine stops writing there, and a larger file is not read.
constexpr std::size_t kPictureBytes = std::size_t{16} << 20;

// The cover's bytes as the source holds them, through a file of `cover` in `folder`; nullopt
// when the engine cannot copy it out or it is larger than a picture block takes.
Result<std::optional<std::string>> read_picture(const fs::path& source, std::uint64_t stream,
                                                const fs::path& folder, CoverFiles& cover,
                                                const platform::CancelFlag& cancel,
                                                const EngineLocation& engine) {
  platform::File claimed;
  const fs::path file = cover.create(folder, ".picture", claimed);
  if (file.empty()) return std::optional<std::string>();
  claimed.close();  // the engine writes it
  Result<platform::Captured> run = platform::run_capture(
      {.program = engine.path(),
       .args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                platform::path_text(source), "-map", "0:" + std::to_string(stream), "-c", "copy",
                "-frames:v", "1", "-fs", std::to_string(kPictureBytes), "-f", "rawvideo",
                platform::path_text(file)},
       .background = true},
      &cancel, kPictureTimeLimit);
  if (cancel.is_set()) return fail(std::string(kCancelled));
  std::optional<std::string> bytes;
  if (run && run->exit_code == 0) bytes = platform::read_regular_file(file, kPictureBytes - 1);
  cover.remove(file);
  std::erase(cover.files, file);
  if (bytes && bytes->empty()) bytes.reset();
  return bytes;
}

// What the job needs to carry the source's cover into `format` (nothing when tags are not
// kept, the format keeps no picture, or the source has none it can take). `described`: the
// engine's description of the source from a pass that already ran, if any.
// Fails only with kCancelled; any other trouble leaves the output without a picture.
Result<CoverFiles> prepare_cover(const fs::path& source, const OutputFormat& format,
                                 const JobOptions& options, const ProbeReport* described,
                                 const platform::CancelFlag& cancel, const JobServices& services) {
  CoverFiles cover;
  cover.unfinished = services.unfinished;
  const CoverPlace place = cover_place(format);
  if (!options.keep_tags || place == CoverPlace::none) return cover;
  // The cover as a pass of this job described it, else as the probe that added the file saw
  // it, else as the engine describes the file now.
  std::optional<std::optional<CoverPicture>> known;
  if (described)
    known = described->cover;
  else if (services.covers)
    cover.recalled = (known = services.covers->recall(source)).has_value();
  if (!known) {
    Result<ProbeReport> report = describe_file(source, services.engine, kProbeTimeLimit, &cancel);
    if (cancel.is_set()) return fail(std::string(kCancelled));
    if (!report) return cover;
    known = report->cover;
  }
  if (!*known) return cover;
  const CoverPicture& picture = **known;
  const std::optional<std::string_view> mime = picture_mime(picture.codec);
  if (!mime) return cover;
  if (place == CoverPlace::attached) {
    cover.args.stream = picture.stream;
    return cover;
  }
  // Ogg: the picture goes in as a comment, read from a file (a cover of several MB would not
  // fit in one argument).
  if (services.work_folder.empty() || !platform::make_private_folder(services.work_folder))
    return cover;
  std::error_code ec;
  const fs::path folder = fs::absolute(services.work_folder, ec);
  Result<std::optional<std::string>> bytes =
      read_picture(source, picture.stream, folder, cover, cancel, services.engine);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return cover;
  std::optional<std::string> block = picture_block(**bytes, *mime, picture.width, picture.height);
  if (!block) return cover;
  platform::File out;
  const fs::path file = cover.create(folder, ".txt", out);
  if (file.empty() || !out.write_all(picture_metadata_file(*block))) return cover;
  cover.args.metadata_file = platform::path_text(file);
  return cover;
}

// The engine's description of the source alone: a metadata file read as a second input comes
// after it and says nothing of the sound.
std::string source_description(const EngineLog& log) {
  std::string d = text::utf8_lossy(log.description());
  if (auto second = d.find("\nInput #1,"); second != std::string::npos) d.resize(second + 1);
  return d;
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
      if (*code != 0)
        return fail(engine_failure_message(text::utf8_lossy(measured.errors()), format.codec));
      description = text::utf8_lossy(measured.description());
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
    // Silence: converted as it is.
    plan = plan_loudness(options.loudness, *report, encoder_overshoot(format));
    if (plan && shape.ebur128) plan->by_loudnorm = false;
    if (plan) {
      std::uint32_t rate = shape.shape.rate;
      if (rate == 0 && item.track < source_report.tracks.size())
        rate = rate_of(source_report.tracks[item.track].rate);
      // A rate the engine did not state: the common one, never loudnorm's inner 192 kHz.
      filter = gain_filter(*plan, shape.shape, rate != 0 ? rate : 48000);
    }
  }

  ProgressReader progress(item, events);
  EngineLog log;
  SoundCount sound;
  Result<int> code =
      run_pass(services.engine,
               engine_args(item, lossy->applied(options), platform::path_text(abs_source),
                           platform::path_text(name.path()), cover->args, filter),
               progress, log, cancel, &sound);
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
                                 .source_report = parse_report(source_description(log)),
                                 .end_time = progress.end_time(),
                                 .size = size,
                                 .sound = &sound,
                                 .copied = format.codec == "copy"},
                                services.engine, cancel, services.check);
    if (!whole) return fail(whole.error());
    if (cancel.is_set()) return fail(std::string(kCancelled));
    Result<Landed> landed = land_output(place, abs_source, item, options, services);
    if (!landed) return fail(landed.error());
    const double secs = std::chrono::duration<double>(Clock::now() - started).count();
    services.history.add(text::utf8_lossy(item.path), out, std::string(format.name),
                         lossy->format ? 0 : options.bitrate, size, plan ? plan->target : 0,
                         landed->source == SourceAfter::trashed);
    partial.keep = true;
    return JobResult{out,
                     size,
                     secs,
                     plan,
                     lossy->format ? Outcome::copied : Outcome::converted,
                     landed->source,
                     landed->side_files};
  }
  const std::string errors = text::utf8_lossy(log.errors());
  stale_cover = cover->recalled && errors.find("matches no streams") != std::string::npos;
  return fail(engine_failure_message(errors, format.codec));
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

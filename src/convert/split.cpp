/*
 * Converts one source into a separate output for each part found in it, cut at exact sample
 * positions, inside a folder named after the album. convert_split describes the source, finds its
 * parts and hands the file to convert_one when no split is wanted or possible. Otherwise it claims
 * a name for every part, then runs the engine on batches of parts, with split_args building one
 * command that writes a whole batch, and checks each output against its part's own length. Outputs
 * are kept only after the last batch has passed; a return before that lets the destructors delete
 * the files of every batch.
 */
#include "convert/split.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "base/text.h"
#include "convert/engine_errors.h"
#include "convert/engine_log.h"
#include "convert/loudness.h"
#include "convert/progress.h"
#include "convert/texts.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/parts.h"
#include "probe/texts.h"
#include "storage/history.h"

namespace tf {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// part_stem keeps a file name, with its extension and any number added to make it unique, within
// this many bytes.
constexpr std::size_t kNameBytes = 255;

// Looks at the name itself without following links, so a link whose target is gone still counts as
// something there. A path whose status cannot be read counts as nothing.
bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// One part's output from its claim to the job's end: deleted unless kept, then cleared from
// the unfinished record.
struct PartOutput {
  OutputName name;
  // Stays null when the name was not entered in the record, so the destructor clears only an entry
  // this job made.
  UnfinishedOutputs* recorded = nullptr;
  bool keep = false;
  std::string text;  // the path as the history and the events show it
  PartOutput() = default;
  // A copy's destructor would delete the same file, so there are no copies; the vector holds these
  // through unique_ptr instead.
  PartOutput(const PartOutput&) = delete;
  ~PartOutput() {
    std::error_code ec;
    // The file goes before its entry in the record: a run killed between the two leaves an entry
    // without a file, not a file nobody knows about.
    if (!keep && !name.path().empty()) fs::remove(name.path(), ec);
    if (recorded) recorded->remove(name.path());
  }
};

// The engine's arguments for parts [first, last) of `parts`, each to its output.
std::vector<std::string> split_args(const Item& item, const JobOptions& options,
                                    const std::string& source, const Parts& parts,
                                    std::size_t first, std::size_t last,
                                    const std::vector<std::unique_ptr<PartOutput>>& outputs,
                                    std::uint32_t rate, const CoverArgs& cover, const AudioFit& fit,
                                    const std::string& album) {
  const OutputFormat& f = *options.format;
  // AMR gets no -ar or -ac below, whatever the options or the fit say; a bitrate is still passed.
  const bool own_quality = f.id == "amr";
  const std::size_t count = last - first;
  // The progress lines on pipe:1 feed ProgressReader, and level+verbose makes the engine print the
  // totals that SoundCount reads. With -nostdin the engine cannot ask before overwriting, so -y
  // answers for it.
  std::vector<std::string> a = {"-hide_banner",  "-nostdin", "-y",        "-loglevel",
                                "level+verbose", "-nostats", "-progress", "pipe:1",
                                "-stats_period", "0.5",      "-i",        source};
  const bool picture = options.keep_tags && cover.stream.has_value();
  const bool comment = options.keep_tags && !cover.metadata_file.empty();
  // The tag file becomes input 1, hence "1:g" further down. It must come after the source, which
  // every other mapping addresses as input 0.
  if (comment) a.insert(a.end(), {"-f", "ffmetadata", "-i", cover.metadata_file});

  // One branch per part, and one more that reads as far as the last part goes: the engine's
  // progress follows its furthest output, so that branch tells how far the source is read.
  std::string graph = "[0:a:" + std::to_string(item.track) + "]asplit=" + std::to_string(count + 1);
  // Three parts of track 0 give "[0:a:0]asplit=4[s0][s1][s2][s3]", where s3 is the reading branch.
  for (std::size_t k = 0; k <= count; ++k) graph += "[s" + std::to_string(k) + "]";
  for (std::size_t k = 0; k < count; ++k) {
    const Part& p = parts.parts[first + k];
    // The trim comes before the fit's filter because its sample numbers count at the source's
    // rate, which that filter may change.
    graph += ";[s" + std::to_string(k) +
             "]atrim=start_sample=" + std::to_string(part_sample(p.start, parts.unit, rate));
    // end_sample is the first sample left out. A part that ends where the next one starts gets the
    // same number from part_sample, so no sample is lost or written twice.
    if (p.end) graph += ":end_sample=" + std::to_string(part_sample(*p.end, parts.unit, rate));
    // atrim keeps the source's timestamps; without this, a part cut from 4:00 onwards would also
    // start at 4:00 in its own file.
    graph += ",asetpts=PTS-STARTPTS";
    if (!fit.filter.empty()) graph += "," + fit.filter;
    graph += "[p" + std::to_string(k) + "]";
  }
  // Takes the last part of the run as the one that reaches furthest, which holds while the parts
  // are in source order. If it has no end, the branch passes everything through to the end of the
  // source.
  const Part& furthest = parts.parts[last - 1];
  graph += ";[s" + std::to_string(count) + "]" +
           (furthest.end
                ? "atrim=end_sample=" + std::to_string(part_sample(*furthest.end, parts.unit, rate))
                : std::string("anull")) +
           "[read]";
  a.insert(a.end(), {"-filter_complex", graph});

  // A nonzero value from the fit overrides the option. Zero in both leaves the flag out, and the
  // encoder decides.
  const std::uint32_t bitrate = fit.bitrate != 0 ? fit.bitrate : options.bitrate;
  const std::uint32_t out_rate = fit.rate != 0 ? fit.rate : options.sample_rate;
  const std::uint32_t channels = fit.channels != 0 ? fit.channels : options.channels;
  // The engine applies output options only to the next output file named, so the whole set is
  // repeated for each part.
  for (std::size_t k = 0; k < count; ++k) {
    a.insert(a.end(), {"-map", "[p" + std::to_string(k) + "]"});
    if (picture)
      a.insert(a.end(), {"-map", "0:" + std::to_string(*cover.stream)});
    else
      a.emplace_back("-vn");
    a.insert(a.end(), {"-sn", "-dn", "-map_chapters", "-1"});
    if (options.keep_tags) {
      // The first value mapped for a key wins: the container's tags go first, and the audio
      // stream's fill in what they lack.
      a.insert(a.end(),
               {"-map_metadata", "0", "-map_metadata", "0:s:a:" + std::to_string(item.track)});
      if (comment)
        a.insert(a.end(), {"-map_metadata:s:a:0", "1:g", "-map_metadata:s:a:0", "0:g",
                           "-map_metadata:s:a:0", "0:s:a:" + std::to_string(item.track)});
      // The whole image's sheet and lengths say nothing true of one track.
      for (std::string_view tag : {"CUESHEET", "DURATION", "handler_name", "vendor_id"})
        a.insert(a.end(),
                 {"-metadata", std::string(tag) + "=", "-metadata:s:a:0", std::string(tag) + "="});
      // Tags set with -metadata replace mapped ones, so the part's title takes the place of the
      // whole source's.
      for (const std::string& tag : part_tags(parts.parts[first + k], parts, album)) {
        a.insert(a.end(), {"-metadata", tag});
        // Ogg and Opus keep their tags on the stream, where the file's own were mapped too.
        if (comment || f.id == "ogg" || f.id == "opus") a.insert(a.end(), {"-metadata:s:a:0", tag});
      }
    } else {
      a.insert(a.end(), {"-map_metadata", "-1"});
    }
    a.insert(a.end(), {"-c:a", std::string(f.codec)});
    // Without this disposition the picture would be an ordinary video stream instead of a cover.
    if (picture) a.insert(a.end(), {"-c:v", cover.codec, "-disposition:v:0", "attached_pic"});
    if (bitrate != 0) a.insert(a.end(), {"-b:a", std::to_string(bitrate) + "k"});
    if (!own_quality && out_rate != 0) a.insert(a.end(), {"-ar", std::to_string(out_rate)});
    if (!own_quality && channels != 0) a.insert(a.end(), {"-ac", std::to_string(channels)});
    if (f.id == "mp3") a.insert(a.end(), {"-id3v2_version", "4"});
    for (std::string_view x : f.extra_args) a.emplace_back(x);
    // Labels and output numbers restart at 0 in each run, while outputs covers all parts; first +
    // k turns one into the other.
    a.push_back(platform::path_text(outputs[first + k]->name.path()));
  }
  // A labelled filter output has to be mapped, so the reading branch goes to the null muxer. It
  // comes last so that the parts keep output numbers 0 to count - 1, which the SoundCount objects
  // rely on.
  a.insert(a.end(), {"-map", "[read]", "-f", "null", "-"});
  return a;
}

// How long a part lasts, in seconds, in a source of `duration` seconds at `rate`.
double part_seconds(const Part& p, const Parts& parts, std::uint32_t rate, double duration) {
  // A part from sample 441000 at 44100 Hz with no end lasts 240 s in a source of 250 s. The rate
  // must not be 0, and an end must not lie before its start, since the subtraction is unsigned.
  const std::uint64_t from = part_sample(p.start, parts.unit, rate);
  if (p.end) return static_cast<double>(part_sample(*p.end, parts.unit, rate) - from) / rate;
  return std::max(0.0, duration - static_cast<double>(from) / rate);
}

}  // namespace

// Part 3 titled "Rain" becomes "03 Rain", and without a title just "03". The padding keeps names
// in track order up to 99.
std::string part_stem(const Part& part, std::string_view ext) {
  std::string number = std::to_string(part.number);
  if (number.size() < 2) number.insert(0, "0");
  // For "mp3" the reserve is 8 + 3 bytes, which leaves 244 for the stem.
  const std::size_t suffix = std::string_view(" (9999).").size() + ext.size();
  std::string name = subfolder_name(platform::path_from_text(
      part.title.empty() ? number : number + " " + text::utf8_lossy(part.title)));
  return std::string(text::fit_bytes(name, kNameBytes - suffix));
}

// Builds the KEY=value strings that split_args passes on. The album is a parameter because its
// fallback, the file's own title, is not in parts.
std::vector<std::string> part_tags(const Part& part, const Parts& parts, const std::string& album) {
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view key, const std::string& value) {
    // An empty value is skipped, not passed as "KEY=", which would make the engine delete a tag
    // mapped from the source.
    if (!value.empty()) tags.push_back(std::string(key) + "=" + value);
  };
  add("title", part.title);
  // The larger count wins: part 3 of 12 gives "3/12" even when the stated total is 0.
  add("track", std::to_string(part.number) + "/" +
                   std::to_string(std::max(parts.total, parts.parts.size())));
  add("artist", part.performer.empty() ? parts.performer : part.performer);
  add("album", album);
  add("date", parts.date);
  add("genre", parts.genre);
  add("ISRC", part.isrc);
  add("composer", part.songwriter);
  return tags;
}

// An explicit choice decides either way; otherwise only a file with its own sheet qualifies. Yes
// is no promise of a split, as convert_split may still fall back to convert_one.
bool may_split(const Item& item) {
  if (item.split) return *item.split;
  return has_own_sheet(platform::path_from_text(item.path));
}

Result<JobResult> convert_split(const Item& item, const JobOptions& options,
                                const platform::CancelFlag& cancel, const JobServices& services) {
  const fs::path source = platform::path_from_text(item.path);
  std::error_code ec;
  const OutputFormat& format = *options.format;
  // The sound kept as it is cannot be cut at a sample; nor can a file that is not there.
  if (format.codec == "copy" || !fs::is_regular_file(source, ec) || permission_denied(source))
    return convert_one(item, options, cancel, services);
  const fs::path abs_source = fs::absolute(source, ec);
  Result<ProbeReport> described =
      describe_file(abs_source, services.engine, kProbeTimeLimit, &cancel);
  // Only a cancel ends the job here. After any other failure convert_one takes the file, and its
  // result is what the caller gets.
  if (!described && described.error() == "cancelled") return fail(std::string(kCancelled));
  if (!described || item.track >= described->tracks.size())
    return convert_one(item, options, cancel, services);
  const ProbeReport& report = *described;
  const Parts parts = find_parts(abs_source, report);
  const std::uint32_t rate = rate_of(report.tracks[item.track].rate);
  // Unless the item asks for a split, only a cue sheet brings one about; parts found any other way
  // leave the file whole.
  const bool wanted = item.split ? *item.split : parts.from == "cue";
  // With no rate, part times cannot be turned into samples, and part_seconds would divide by zero.
  if (!wanted || parts.parts.empty() || rate == 0)
    return convert_one(item, options, cancel, services);

  // The folder: as for every output, then one named after the album.
  fs::path folder = options.folder ? *options.folder : source.parent_path();
  // A bare file name such as "album.flac" has an empty parent path.
  if (folder.empty()) folder = ".";
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    return fail(
        tr(kFolderNotMadeMessage, {{"folder", text::utf8_lossy(platform::path_text(folder))}}));
  fs::path relative = options.folder && options.keep_folders ? item.folder : fs::path();
  const std::string stem = text::utf8_lossy(platform::path_text(source.stem()));
  const std::string album_name = parts.album.empty() ? stem : parts.album;
  relative /= platform::path_from_text(subfolder_name(platform::path_from_text(album_name)));
  // The album's folder goes again when the split leaves nothing in it (it was not there before).
  fs::path planned = folder;
  for (const fs::path& part : relative) planned /= platform::path_from_text(subfolder_name(part));
  // Declared before outputs and so destroyed after it: the part files are deleted first, and only
  // then can the folder be empty. Whether the folder existed has to be asked before
  // make_subfolders runs.
  struct MadeFolder {
    fs::path path;
    bool keep = true;
    ~MadeFolder() {
      std::error_code ignored;
      if (!keep) fs::remove(path, ignored);  // only an empty folder is removed
    }
  } made{planned, something_at(planned)};
  Result<fs::path> inner = make_subfolders(folder, relative);
  if (!inner) return fail(tr(kFolderNotMadeMessage, {{"folder", inner.error()}}));
  const fs::path album_folder = fs::absolute(*inner, ec).lexically_normal();

  // Every part's name claimed before the engine starts.
  std::vector<std::unique_ptr<PartOutput>> outputs;
  for (const Part& p : parts.parts) {
    auto out = std::make_unique<PartOutput>();
    out->name = services.output_names.reserve(album_folder, part_stem(p, format.ext), format.ext,
                                              abs_source.lexically_normal());
    if (services.unfinished && services.unfinished->add(out->name.path()))
      out->recorded = services.unfinished;
    out->text = text::utf8_lossy(platform::path_text(out->name.path()));
    outputs.push_back(std::move(out));
  }
  Result<CoverFiles> cover = prepare_cover(abs_source, format, options, &report, cancel, services);
  if (!cover) return fail(cover.error());
  const AudioTrack& track = report.tracks[item.track];
  const AudioFit fit = fit_audio(format, {options.bitrate, options.sample_rate, options.channels},
                                 source_shape(track.codec, track.rate, track.channels));
  // The album tag: the sheet's title, else (chapters) the file's own title.
  const std::string album = !parts.album.empty() ? parts.album : report.title;

  const auto started = Clock::now();
  const std::string folder_text = text::utf8_lossy(platform::path_text(album_folder));
  // Sent after the last fallback to convert_one, so a file handed over gets no start event from
  // here.
  services.events.emit_logged(payload::start(item.id, folder_text));
  // An unknown length counts as 0. This touches only a part without an end, whose expected length
  // becomes 0; the others are measured from their own samples.
  const double duration = std::isfinite(report.duration) ? report.duration : 0;
  std::uint64_t total_size = 0;
  // If kPartsPerRun were 10, 23 parts would run as [0, 10), [10, 20) and [20, 23). Each run reads
  // the source from its beginning.
  for (std::size_t first = 0; first < parts.parts.size(); first += kPartsPerRun) {
    const std::size_t last = std::min(parts.parts.size(), first + kPartsPerRun);
    ProgressReader progress(item, services.events);
    EngineLog log;
    std::vector<SoundCount> counts;
    counts.reserve(last - first);
    for (std::size_t k = 0; k < last - first; ++k) counts.emplace_back(k);
    std::vector<SoundCount*> counted;
    // Pointers are taken once counts is full, because a growing vector may move its elements.
    for (SoundCount& c : counts) counted.push_back(&c);
    Result<int> code = run_pass(services.engine,
                                split_args(item, options, platform::path_text(abs_source), parts,
                                           first, last, outputs, rate, cover->args, fit, album),
                                progress, log, cancel, nullptr, counted);
    if (!code) return fail(code.error());
    const std::string description = text::utf8_lossy(log.description());
    if (*code != 0) {
      // The engine prints "Input #0," once it has opened the source, so this tells a source it
      // could not open from a failure later on.
      EngineFailure failure = engine_failure(text::utf8_lossy(log.errors()), format,
                                             description.find("Input #0,") != std::string::npos);
      return fail(std::move(failure.message), std::move(failure.details));
    }
    // Each part against its own length.
    for (std::size_t k = first; k < last; ++k) {
      const fs::path& out = outputs[k]->name.path();
      const std::uintmax_t size = fs::file_size(out, ec);
      if (ec || size == 0) return fail(tr(kNothingWrittenMessage));
      // A copy of the report with the part's length in it, so that check_output does not measure
      // one track against the whole source.
      ProbeReport expected = report;
      expected.duration = part_seconds(parts.parts[k], parts, rate, duration);
      expected.estimated = report.estimated;
      // The engine's reported time follows the furthest output of the run, not this part, so no
      // end time is given and the part's own sample count is passed.
      Status whole = check_output({.source = abs_source,
                                   .output = out,
                                   .track = item.track,
                                   .source_report = expected,
                                   .end_time = std::nullopt,
                                   .size = size,
                                   .sound = &counts[k - first]},
                                  services.engine, cancel, services.check);
      if (!whole) return fail(whole.error());
      total_size += size;
    }
    // Catches a cancel that arrived during the checks, before another run starts or the outputs
    // are kept.
    if (cancel.is_set()) return fail(std::string(kCancelled));
  }
  const std::uint32_t bitrate = fit.bitrate != 0 ? fit.bitrate : options.bitrate;
  // Nothing below returns early, so the folder and every part are kept together.
  made.keep = true;
  for (const auto& out : outputs) {
    services.history.add(text::utf8_lossy(item.path), out->text, std::string(format.name), bitrate,
                         fs::file_size(out->name.path(), ec), 0, false);
    out->keep = true;
  }
  JobResult result;
  // The result names the album's folder, as a split has no single output file.
  result.out = folder_text;
  result.size = total_size;
  result.secs = std::chrono::duration<double>(Clock::now() - started).count();
  result.parts = outputs.size();
  result.note = tr(kSplitDoneNote, {{"count", std::to_string(outputs.size())}});
  return result;
}

}  // namespace tf

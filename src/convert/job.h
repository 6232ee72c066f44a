#pragma once
// The conversion of one file: output folder and free name, the engine's argument list, the
// progress loop, cancellation, the error mapping and the history entry.
//
// convert_one blocks its thread (a batch worker) for the whole conversion. Any number of jobs
// may run at once; they share only what JobServices holds (each safe from any thread) and the
// history (behind its lock).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "convert/cover.h"
#include "convert/library_rules.h"
#include "convert/loudness.h"
#include "convert/output_check.h"
#include "formats/catalogue.h"
#include "formats/limits.h"

namespace tf {

class CoverMemo;
class EngineLocation;
class EventChannel;
class HistoryStore;
class OutputNames;
class SideFiles;
class WrittenOutputs;
class UnfinishedOutputs;
namespace platform {
class CancelFlag;
}

// One file of a convert request.
struct Item {
  std::uint64_t id = 0;
  std::string path;
  std::uint64_t track = 0;  // index among the source's audio streams
  double duration = 0;      // seconds; 0 = unknown (no progress events)
  // The folder the file came in through and the subfolders down to it (ExpandedPaths);
  // empty for a file added on its own.
  std::filesystem::path folder = {};
  // Whether a file with parts (a CUE image, chapters) becomes one output per part; absent: a
  // CUE image is split, chapters are not.
  std::optional<bool> split = {};
};

// Fixed once per batch from the settings; shared read-only by its jobs.
struct JobOptions {
  std::optional<std::filesystem::path> folder;  // absent: next to each source
  const OutputFormat* format = nullptr;
  unsigned parallel = 1;  // 1 to 8
  std::uint32_t bitrate = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool keep_tags = true;
  // Outputs go to `folder` / Item::folder (made as needed, never through a link leading out).
  bool keep_folders = true;
  int loudness = 0;  // the target in LUFS (convert/loudness.h); 0: the sound's level is kept
  ExistingRule existing = ExistingRule::rename;  // an output that exists already
  AfterRule after = AfterRule::keep;             // the source once its output is good
  bool side_files = true;   // the album's pictures and the track's lyrics go with the output
  bool keep_lossy = false;  // a lossy source in the chosen format is copied, not encoded
};

struct JobResult {
  std::string out;
  std::uint64_t size = 0;
  double secs = 0;
  std::optional<LoudnessPlan> loudness;  // how the level was evened, when it was
  Outcome outcome = Outcome::converted;
  SourceAfter source = SourceAfter::kept;
  std::size_t side_files = 0;  // pictures and lyrics copied beside the output
  std::string note = {};       // converted at another quality than the chosen one: why (a sentence)
  std::size_t parts = 0;       // a file split into tracks: how many outputs it made
};

// The message a job returns when its cancel flag stopped it (never shown as an error).
inline constexpr std::string_view kCancelled = "cancelled";

// What a job works with, owned by the app.
struct JobServices {
  const EventChannel& events;
  const EngineLocation& engine;
  OutputNames& output_names;
  HistoryStore& history;                    // a finished file is entered here
  UnfinishedOutputs* unfinished = nullptr;  // with it, outputs are entered while engines run
  OutputCheck check = {};                   // when a finished output is read back
  // Where a cover that goes into a comment (Ogg) is written for the engine to read: a folder
  // made private to the user. Empty: such outputs get no picture.
  std::filesystem::path work_folder = {};
  // What the probes saw of the sources' covers; a source it does not know as it is now is
  // asked of the engine.
  const CoverMemo* covers = nullptr;
  // What the batch has copied of the sources' pictures and lyrics; none: nothing is copied.
  SideFiles* side_files = nullptr;
  // The outputs the batch has written (convert/existing_outputs.h); none: not looked at.
  WrittenOutputs* written = nullptr;
};

// Sends "start" and "progress" through the events; returns the result or a message
// (kCancelled when stopped). An output counts as a result only once check_output has passed
// it. The output file is deleted on every path that does not return a result. `item.path` holds the
// source's real bytes (not necessarily UTF-8); the history keeps its text form.
Result<JobResult> convert_one(const Item& item, const JobOptions& options,
                              const platform::CancelFlag& cancel, const JobServices& services);

// The pieces, exposed for tests.

class EngineLog;
class ProgressReader;
// Runs one engine pass to its end: the progress stream to `progress`, the error stream to
// `log` (both drained together so neither pipe can fill up). Returns the exit code, or fails
// with kCancelled (the engine killed and reaped) or the system's text. `sound`, when given,
// reads the error stream's totals as well, and so does each of `more` (a run with several
// outputs counts each).
Result<int> run_pass(const EngineLocation& engine, std::vector<std::string> args,
                     ProgressReader& progress, EngineLog& log, const platform::CancelFlag& cancel,
                     SoundCount* sound = nullptr, std::span<SoundCount* const> more = {});

// The output stem for a source path: reserved characters and controls become "_", white space
// and trailing dots trimmed, at most 180 characters and short enough that
// stem + " (9999)." + ext fits in 255 bytes; "audio" when nothing is left.
std::string output_stem(const std::filesystem::path& source, std::string_view ext);

// The engine's arguments, in order, for absolute source and output paths; `audio_filter`, when
// not empty, is the conversion's filter chain ("-af"); `fit` what the encoder needs changed
// (its filter after `audio_filter`, its rate, channels and bitrate instead of the chosen ones).
std::vector<std::string> engine_args(const Item& item, const JobOptions& options,
                                     const std::string& source, const std::string& output,
                                     const CoverArgs& cover = {},
                                     const std::string& audio_filter = {},
                                     const AudioFit& fit = {});

// The first loudness pass's arguments: the chosen track through `audio_filter`, decoded only.
std::vector<std::string> measure_args(const Item& item, const std::string& source,
                                      const std::string& audio_filter);

// One name of a file's folder as make_subfolders makes it in the output folder.
std::string subfolder_name(const std::filesystem::path& part);

// The folder `relative` (a file's folder from ExpandedPaths) made inside the existing folder
// `root`, one name at a time: each name cleaned as output names are, a name that exists as a
// folder used as it is, a link used only when it leads to a folder inside `root`. Fails with
// the folder that could not be made, as text.
Result<std::filesystem::path> make_subfolders(const std::filesystem::path& root,
                                              const std::filesystem::path& relative);

// A chosen output name, kept from other jobs (of this and every other batch) until released.
// Where the folder allows, an empty file is created in its place at once, so programs outside
// Tonefold cannot take the name either; that file is the engine's to overwrite.
class OutputName {
 public:
  OutputName() = default;
  OutputName(OutputName&& other) noexcept;
  OutputName& operator=(OutputName&& other) noexcept;
  ~OutputName();  // releases the name (the file itself stays)

  const std::filesystem::path& path() const { return path_; }

 private:
  friend class OutputNames;
  void release();
  OutputNames* names_ = nullptr;
  std::filesystem::path path_;
};

// The output names reserved now by the app's jobs. Safe from any thread.
class OutputNames {
 public:
  // The first free candidate among stem.ext, "stem (1).ext" ... "stem (9999).ext", skipping
  // names that exist, that are reserved, or that are the source itself (exact comparison);
  // after that stem-SECONDS.ext. `folder` must be absolute.
  OutputName reserve(const std::filesystem::path& folder, const std::string& stem,
                     std::string_view ext, const std::filesystem::path& source);
  // Exactly `path` (absolute), unless another job holds it now. Nothing is made on disk.
  std::optional<OutputName> hold(const std::filesystem::path& path);
  // Whether a job is writing `path` now (compared as path_key does).
  bool reserved(const std::filesystem::path& path) const;

 private:
  friend class OutputName;
  void release(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  std::unordered_set<std::string> reserved_;  // path bytes; guarded by mutex_
};

}  // namespace tf

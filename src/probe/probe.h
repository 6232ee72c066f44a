#pragma once
// The media probe: expanding added paths into media files and reading each file's duration,
// video flag, title and audio tracks from the engine's description of it.
//
// Everything here blocks the calling thread (a background command's thread) and may run on
// several threads at once; the only shared state is the atomic file-id counter.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "probe/report.h"

namespace tf {

// Extensions that count as media when found inside a folder; the file dialog lists these, in
// this order. After the first seventy: audio that libraries keep and the engine reads
// (Musepack, Shorten, TAK, GSM, G.722, AIFF-C, WebM audio, MPEG audio, MLP and TrueHD, ATRAC,
// Qualcomm PureVoice, 3GP audio).
inline constexpr std::array<std::string_view, 86> kMediaExtensions = {
    "mp4",  "mkv",  "avi",  "mov", "wmv",  "flv",  "webm", "m4v", "mpg", "mpeg", "mpe",
    "m2v",  "3gp",  "3g2",  "ts",  "mts",  "m2ts", "vob",  "ogv", "asf", "rm",   "rmvb",
    "divx", "xvid", "f4v",  "mxf", "dv",   "gif",  "nut",  "amv", "y4m", "h264", "hevc",
    "264",  "265",  "mp3",  "wav", "flac", "m4a",  "aac",  "ogg", "oga", "opus", "wma",
    "aiff", "aif",  "alac", "ape", "ac3",  "eac3", "dts",  "mka", "amr", "awb",  "au",
    "snd",  "caf",  "wv",   "tta", "mp2",  "mpa",  "m4r",  "m4b", "ra",  "spx",  "mid",
    "voc",  "w64",  "dsf",  "dff", "mpc",  "mpp",  "mp+",  "shn", "tak", "gsm",  "g722",
    "aifc", "weba", "m2a",  "mp1", "mlp",  "thd",  "oma",  "qcp", "3ga"};

// Files one probe_files call reads: a whole library of 100,000 files in one add.
inline constexpr std::size_t kProbeFileLimit = 100000;
inline constexpr int kProbeDepthLimit = 8;      // folder levels below a given folder
inline constexpr std::size_t kProbeWindow = 6;  // engine runs at the same time
// Once the limit is reached, the walk goes on only to count the files it leaves out, looking at
// no more than this many further entries (a folder of millions must not hold the add up).
inline constexpr std::size_t kLeftOutLookLimit = 50000;
// How long one engine run may take to describe a file before it is stopped.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30000};

class EngineLocation;
class EngineSlots;
class FilePaths;
namespace platform {
class CancelFlag;
}

// The engine's description of a file ("-i" alone, through platform::run_capture), parsed.
// Fails with platform::kTimedOut after `time_limit`, with "cancelled" when `cancel` is set,
// with platform::kOutputTooLong when the description runs past platform::kCaptureLimit (a
// report cut there would be parsed wrongly), or with the reason the engine did not start.
Result<ProbeReport> describe_file(const std::filesystem::path& path, const EngineLocation& engine,
                                  std::chrono::milliseconds time_limit,
                                  const platform::CancelFlag* cancel = nullptr);

// The file as the engine's report describes it, read through the engine's reader when it
// has one (EngineLocation::reader), else, or when the reader gives the file up (it crashed
// or hung on it), by describe_file. Fails as describe_file does.
Result<ProbeReport> read_report(const std::filesystem::path& path, const EngineLocation& engine,
                                std::chrono::milliseconds time_limit,
                                const platform::CancelFlag* cancel = nullptr);

// The declared length of the `track`-th audio stream of a file: what the engine's reader
// says of it when there is one, else from one engine run at that level (read line by line;
// only what StreamTimes needs is kept), at the conversions' lower priority. nullopt when the
// file does not declare it. Fails as describe_file does.
Result<std::optional<double>> declared_track_length(const std::filesystem::path& path,
                                                    const EngineLocation& engine,
                                                    std::uint64_t track,
                                                    std::chrono::milliseconds time_limit,
                                                    const platform::CancelFlag* cancel = nullptr);

// The length a WAV file's header declares for its sound (its data chunk's size over its byte
// rate), read from the file's first 64 KiB; nullopt for any other file, or a header that
// leaves the size open (0 or 0xFFFFFFFF, as streamed WAV writes it). The engine estimates a cut
// WAV's length from what is left of it, so only the header still says what it should hold.
std::optional<double> declared_wav_length(const std::filesystem::path& path);

// The files an add names, and how many more it named than it takes.
struct ExpandedPaths {
  std::vector<std::filesystem::path> files;  // at most the limit
  // For each of `files`, the folder it came in through: that given folder's own name and the
  // subfolders between it and the file ("Album/CD 1"); empty for a file given itself.
  std::vector<std::filesystem::path> folders;
  std::size_t left_out = 0;  // files found beyond the limit
  // The count stopped at the look limit: at least `left_out` were left out.
  bool left_out_at_least = false;
  // Media files found more than kProbeDepthLimit levels below a given folder, left out; the
  // count stopped at its own look limit (or the walk's deepest level) when `too_deep_at_least`.
  std::size_t too_deep = 0;
  bool too_deep_at_least = false;
};

// Folders walked (at most kProbeDepthLimit levels, entries sorted by their names' bytes),
// given files kept whatever their extension, missing paths dropped, exact duplicates removed
// (paths are case-sensitive on Linux), at most `limit` files; the files beyond it are counted,
// not kept, among at most `look_limit` further entries, and so are the media files deeper
// down. Inside folders a file is media by its extension (kMediaExtensions) or, for another
// extension, by its first bytes (sniff.h; the first 20000 such files of an add). A folder on
// the way down is not entered again (by device and inode, so links that lead back up end),
// nor one entered through a link before; a file already listed under another path is dropped,
// except that a file listed through a link takes its own name when the walk finds that too.
// Memory stays bounded whatever a folder holds: its entries are read in rounds of a few
// thousand. `output_folder`, when given and met inside a given folder, is passed over:
// outputs are never taken for sources again.
ExpandedPaths expand_paths(const std::vector<std::string>& paths,
                           std::size_t limit = kProbeFileLimit,
                           std::size_t look_limit = kLeftOutLookLimit,
                           const std::optional<std::filesystem::path>& output_folder = {});

// The same walk handing each file on, with the folder it came in through, as soon as it is
// found (the answer's `files` and `folders` stay empty, its counts are filled). `found` returns
// false to end the walk there. Unlike expand_paths, a file reached through a link first keeps
// the link's name when the walk finds its own later: a file handed on is not taken back.
using FoundFileFn =
    std::function<bool(const std::filesystem::path& file, const std::filesystem::path& folder)>;
ExpandedPaths walk_paths(const std::vector<std::string>& paths, const FoundFileFn& found,
                         std::size_t limit = kProbeFileLimit,
                         std::size_t look_limit = kLeftOutLookLimit,
                         const std::optional<std::filesystem::path>& output_folder = {});

// True when opening `path` for reading fails for want of permission (never blocks).
bool permission_denied(const std::filesystem::path& path);

class CoverMemo;

// One record without `id`. Reads the file once (read_report: through the reader, or one
// engine run) when the engine is present and the file may be read, within `time_limit`;
// never fails. What the read said of the file's cover goes into `covers`, when given.
Json probe_file(const std::filesystem::path& path, const EngineLocation& engine,
                std::chrono::milliseconds time_limit = kProbeTimeLimit,
                CoverMemo* covers = nullptr);

// How far a probe_files call has come.
struct ProbeProgress {
  std::size_t done = 0;   // files read so far
  std::size_t total = 0;  // files the call reads (at most kProbeFileLimit), or found so far
  bool walking = false;   // the walk is still finding files: `total` will grow
  std::size_t left_out = 0;
  bool left_out_at_least = false;  // as in ExpandedPaths
  std::size_t too_deep = 0;
  bool too_deep_at_least = false;
  bool operator==(const ProbeProgress&) const = default;
};
// Called on the probing thread: once when the files are known (done 0), then each time one
// more file has been read, in list order, up to done == total.
using ProbeProgressFn = std::function<void(const ProbeProgress&)>;

// The whole command: the given texts turned back into the paths handed in under them (`kept`,
// see file_paths.h), expansion, probes in a sliding window of kProbeWindow consecutive files
// (each holding one of `slots` while its engine runs), then ids drawn in list order from
// `kept` (consecutive within one call). Paths that are not valid UTF-8 are kept there under
// their ids, and so is the folder each file came in through (the record's "folder" is its
// text). Answers even when no thread can be made (the probes then run on the calling thread).
// `output_folder` is passed over inside given folders (see expand_paths).
//
// `listed` (rows of a remembered queue read again): no expansion; every path is one file and
// gets one record, in the given order, up to kProbeFileLimit (the rest count as left out). A
// path that is no longer there, or is not a regular file now (a folder, a FIFO), gets a record
// with an error and no engine run. Each file keeps the folder `listed_folder` gives for its
// real bytes (the one it first came in through), when given.
//
// `covers`, when given, learns each probed file's cover (see cover_memo.h).
using ListedFolderFn = std::function<std::string(const std::string& path)>;
Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept,
                 std::chrono::milliseconds time_limit = kProbeTimeLimit,
                 const ProbeProgressFn& progress = {},
                 const std::optional<std::filesystem::path>& output_folder = {},
                 bool listed = false, const ListedFolderFn& listed_folder = {},
                 CoverMemo* covers = nullptr);

}  // namespace tf

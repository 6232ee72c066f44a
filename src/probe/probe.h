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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

// Extensions that count as media when found inside a folder; the file dialog lists these, in
// this order.
inline constexpr std::array<std::string_view, 70> kMediaExtensions = {
    "mp4", "mkv",  "avi", "mov", "wmv",  "flv", "webm", "m4v",  "mpg",  "mpeg", "mpe",  "m2v",
    "3gp", "3g2",  "ts",  "mts", "m2ts", "vob", "ogv",  "asf",  "rm",   "rmvb", "divx", "xvid",
    "f4v", "mxf",  "dv",  "gif", "nut",  "amv", "y4m",  "h264", "hevc", "264",  "265",  "mp3",
    "wav", "flac", "m4a", "aac", "ogg",  "oga", "opus", "wma",  "aiff", "aif",  "alac", "ape",
    "ac3", "eac3", "dts", "mka", "amr",  "awb", "au",   "snd",  "caf",  "wv",   "tta",  "mp2",
    "mpa", "m4r",  "m4b", "ra",  "spx",  "mid", "voc",  "w64",  "dsf",  "dff"};

inline constexpr std::size_t kProbeFileLimit = 2000;  // files per probe_files call
inline constexpr int kProbeDepthLimit = 8;            // folder levels below a given folder
inline constexpr std::size_t kProbeWindow = 6;        // engine runs at the same time
// Once the limit is reached, the walk goes on only to count the files it leaves out, looking at
// no more than this many further entries (a folder of millions must not hold the add up).
inline constexpr std::size_t kLeftOutLookLimit = 50000;
// How long one engine run may take to describe a file before it is stopped.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30000};

class EngineLocation;
class EngineSlots;
class FilePaths;

struct AudioTrack {
  std::string codec, rate, channels, kbps;
  std::optional<std::string> lang;
};

// What the engine's report says about a file.
struct ProbeReport {
  double duration = 0;  // seconds; may be non-finite, written as null
  bool video = false;   // a video stream that is not attached cover art
  std::vector<AudioTrack> tracks;
  std::string title;
  std::string error;  // set when there is no audio stream
};

ProbeReport parse_report(std::string_view report);  // report: valid UTF-8

// The files an add names, and how many more it named than it takes.
struct ExpandedPaths {
  std::vector<std::filesystem::path> files;  // at most the limit
  std::size_t left_out = 0;                  // files found beyond the limit
  // The count stopped at the look limit: at least `left_out` were left out.
  bool left_out_at_least = false;
};

// Folders walked (at most kProbeDepthLimit levels, media extensions only, entries sorted by
// their names' bytes), given files kept whatever their extension, missing paths dropped,
// exact duplicates removed (paths are case-sensitive on Linux), at most `limit` files; the
// files beyond it are counted, not kept, among at most `look_limit` further entries. A folder
// already entered in this walk is not entered again (by device and inode, so links that lead
// back up end), and a file already listed under another path is dropped.
ExpandedPaths expand_paths(const std::vector<std::string>& paths,
                           std::size_t limit = kProbeFileLimit,
                           std::size_t look_limit = kLeftOutLookLimit);

// True when opening `path` for reading fails for want of permission (never blocks).
bool permission_denied(const std::filesystem::path& path);

// One record without `id`. Runs the engine once (when present and the file may be read),
// stopping it after `time_limit`; never fails.
Json probe_file(const std::filesystem::path& path, const EngineLocation& engine,
                std::chrono::milliseconds time_limit = kProbeTimeLimit);

// How far a probe_files call has come.
struct ProbeProgress {
  std::size_t done = 0;   // files read so far
  std::size_t total = 0;  // files the call reads (at most kProbeFileLimit)
  std::size_t left_out = 0;
  bool left_out_at_least = false;  // as in ExpandedPaths
};
// Called on the probing thread: once when the files are known (done 0), then each time one
// more file has been read, in list order, up to done == total.
using ProbeProgressFn = std::function<void(const ProbeProgress&)>;

// The whole command: the given texts turned back into the paths handed in under them (`kept`,
// see file_paths.h), expansion, probes in a sliding window of kProbeWindow consecutive files
// (each holding one of `slots` while its engine runs), then ids drawn in list order from
// `kept` (consecutive within one call). Paths that are not valid UTF-8 are kept there under
// their ids. Answers even when no thread can be made (the probes then run on
// the calling thread).
Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept,
                 std::chrono::milliseconds time_limit = kProbeTimeLimit,
                 const ProbeProgressFn& progress = {});

}  // namespace tf

#pragma once
// What the engine's report says about a file, and the parser that reads it ("-i" alone on
// its error stream), kept apart from the runs that produce it: a plain function of a text,
// fuzzed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

inline constexpr std::size_t kMaxChapters = 10000;  // chapter marks kept per file

struct AudioTrack {
  std::string codec, rate, channels, kbps;
  std::optional<std::string> lang;
};

// A file's cover: its first attached picture, the video stream that is not counted as video.
struct CoverPicture {
  std::uint64_t stream = 0;             // the stream's number in the file, as "-map 0:N" takes it
  std::string codec;                    // how the picture is stored ("mjpeg", "png", ...)
  std::uint32_t width = 0, height = 0;  // 0 when the report does not say
};

// A chapter mark of the container (an audiobook's chapter, a FLAC CUESHEET block's track).
struct Chapter {
  double start = 0, end = 0;  // seconds
  std::string title;          // empty when the mark has none
};

// What the engine's report says about a file.
struct ProbeReport {
  double duration = 0;  // seconds; may be non-finite, written as null
  // The engine guessed the duration from the bitrate and says it may be inaccurate (an MP3
  // without a VBR header, a raw AAC stream): it can be far off either way.
  bool estimated = false;
  bool video = false;      // a video stream that is not attached cover art
  std::uint32_t kbps = 0;  // the whole file's bitrate as its "Duration:" line says; 0: not said
  std::vector<AudioTrack> tracks;
  std::string title;
  std::string error;  // set when there is no audio stream
  std::optional<CoverPicture> cover;
  std::vector<Chapter> chapters;  // in the order the container lists them
};

// report: valid UTF-8. The duration is read from the container's own "Duration:" line (the
// last line that starts with it after at most two spaces: the engine writes tags and their
// values further in, and the file's name comes before it, so neither can stand in for it).
ProbeReport parse_report(std::string_view report);

// A track as probe records and the reader's answers carry it.
Json track_json(const AudioTrack& track);

// Where each stream of a file starts and how long it lasts, as the file itself declares them.
// The engine logs a stream's own start and duration only at its most detailed level
// ("-loglevel trace", before its description); its description then lists the streams and
// their tags (a Matroska file may declare a stream's length only as a DURATION tag). An ASF
// file declares no stream's own length (its demuxer repeats the file's for each).
class StreamTimes {
 public:
  void line(std::string_view line);  // every line of such a run, in order
  // The length of the `track`-th audio stream (counted among the audio streams), when the
  // file declares one.
  std::optional<double> audio_length(std::uint64_t track) const;

 private:
  struct Stream {
    std::optional<double> start, duration, tag_duration;
  };
  bool described_ = false;  // past the "Input #" line
  std::optional<double> file_start_;
  std::map<std::uint64_t, Stream> streams_;
  std::vector<std::uint64_t> audio_;      // stream numbers of the audio streams, in order
  std::optional<std::uint64_t> current_;  // the stream whose tags are being listed
  // Streams that are not a cover (a moving picture, sound, subtitles), and whether the
  // demuxer's stream lengths are copies of the file's (ASF).
  std::set<std::uint64_t> sound_or_picture_;
  bool copied_lengths_ = false;
};

}  // namespace tf

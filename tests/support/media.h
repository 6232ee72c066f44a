#pragma once
// Test media made by the real engine from its built-in sources (tones and test pictures).
// Each kind is made once per test program, in a folder removed at exit; tests copy files
// they change. Blocks the caller while the engine runs; throws when the engine fails.

#include <filesystem>
#include <string>
#include <vector>

namespace tf::test {

enum class Media {
  video_with_sound,  // MP4: 2 s, 160x120 picture, AAC 44100 Hz stereo, title "Test Title"
  three_tracks,      // MKV: 2 s; AAC tracks 22050 Hz mono (eng), 44100 Hz stereo (und),
                     //      48000 Hz mono (no language); artist "Tester"
  video_no_sound,    // MP4: 2 s picture only
  mp3_with_cover,    // MP3: 2 s 44100 Hz stereo with a PNG cover (attached pic), title "Covered"
  damaged,           // random bytes named .mp4
  long_tone,         // WAV: 240 s, 44100 Hz stereo (a job that runs long enough to stop)
};

const std::filesystem::path& media(Media kind);

// Copies `kind` to `to` (folders created) and returns `to`.
std::filesystem::path copy_media(Media kind, const std::filesystem::path& to);

// Runs the real engine with these arguments after "-hide_banner -nostdin"; throws on failure.
void run_ffmpeg(const std::vector<std::string>& args);

// Broken copies of a media file as a disk or a download leaves them, written to `to` (folders
// created): only the
// first half of its bytes, or its bytes from `from` to `until` (fractions of its size)
// overwritten with noise (the same noise every run). The engine reads what it can of such a
// file and ends with success.
std::filesystem::path cut_in_half(const std::filesystem::path& file,
                                  const std::filesystem::path& to);
std::filesystem::path damaged_copy(const std::filesystem::path& file,
                                   const std::filesystem::path& to, double from = 0.5,
                                   double until = 1.0);

// What the engine says about a file (ffprobe): one line per stream
// "codec_type codec_name sample_rate channels" and the container's tags.
struct StreamFacts {
  std::string type, codec;
  int sample_rate = 0, channels = 0;
};
struct FileFacts {
  std::vector<StreamFacts> streams;
  std::string title, artist, date;
  double duration = 0;
};
FileFacts inspect(const std::filesystem::path& file);

}  // namespace tf::test

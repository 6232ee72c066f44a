// Every finished output is checked against its source before it counts as done. One table of
// real files, each made by the test with the engine (and broken by hand where a disk or a
// download would break it), converted by the whole job against the real engine: the faults the
// check must catch, and the files it must pass although they look short.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>

#include "convert/job.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::Json;
using tf::test::TempDir;

namespace {

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Args tone(int secs, int frequency = 440) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(secs)};
}
Args picture(int secs) {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + std::to_string(secs)};
}

// A file the engine makes, once per test program (the cases copy or break it).
const fs::path& made(const std::string& name, const std::function<void(const fs::path&)>& make) {
  static std::mutex mutex;
  static TempDir dir;
  static std::map<std::string, fs::path> files;
  std::lock_guard lock(mutex);
  if (auto it = files.find(name); it != files.end()) return it->second;
  const fs::path out = dir / name;
  make(out);
  return files.emplace(name, out).first->second;
}
const fs::path& made(const std::string& name, const Args& args) {
  return made(name, [&args](const fs::path& out) {
    tf::test::run_ffmpeg(args + Args{tf::platform::path_text(out)});
  });
}

// 20 s of sound: an MP3 with its header that counts the frames, a film (picture and sound) as
// MP4 and as Matroska, a FLAC.
const fs::path& tone_mp3() {
  return made("tone.mp3", tone(20) + Args{"-c:a", "libmp3lame", "-b:a", "128k"});
}
const fs::path& film_mp4() {
  return made("film.mp4", picture(20) + tone(20) +
                              Args{"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"});
}
const fs::path& film_mkv() {
  return made("film.mkv", picture(20) + tone(20) + Args{"-c:v", "mpeg4", "-c:a", "aac"});
}
const fs::path& tone_flac() {
  return made("tone.flac", tone(20) + Args{"-c:a", "flac"});
}
// 60 s of sound as M4A (its index first) and as FLAC.
const fs::path& tone_m4a() {
  return made("tone60.m4a", tone(60) + Args{"-c:a", "aac", "-movflags", "+faststart"});
}
const fs::path& tone_flac60() {
  return made("tone60.flac", tone(60) + Args{"-c:a", "flac"});
}
#ifndef _WIN32  // made with encoders the engine built for Windows lacks
// Windows Media: the engine's own encoders for picture and sound.
Args wmv() {
  return {"-c:v", "wmv2", "-c:a", "wmav2"};
}
// 10 s at 22.05 kHz, then 10 s at 44.1 kHz, each a plain stream of frames, one after the other.
const fs::path& joined_mp3() {
  return made("joined.mp3", [](const fs::path& out) {
    const fs::path dir = out.parent_path();
    tf::test::run_ffmpeg(Args{"-f", "lavfi", "-i", "sine=duration=10:sample_rate=22050", "-c:a",
                              "libmp3lame", "-b:a", "64k",
                              tf::platform::path_text(dir / "lo.mp3")});
    tf::test::run_ffmpeg(Args{"-f", "lavfi", "-i", "sine=duration=10:sample_rate=44100", "-c:a",
                              "libmp3lame", "-b:a", "64k", "-write_xing", "0", "-write_id3v2", "0",
                              tf::platform::path_text(dir / "hi.mp3")});
    tf::test::write_file(out,
                         tf::test::read_file(dir / "lo.mp3") + tf::test::read_file(dir / "hi.mp3"));
  });
}
#endif

// A film whose sound starts 2 s after its picture.
const fs::path& late_sound(const std::string& name) {
  return made(name, picture(20) + Args{"-itsoffset", "2"} + tone(18) +
                        Args{"-map", "0", "-map", "1", "-c:v", "mpeg4", "-c:a", "aac"});
}

// What the user sees once the job ends.
enum class Verdict {
  done,
  shorter,        // "The converted file is shorter than the source (got of declared)."
  source_short,   // "This file holds only got of the declared it declares: ..."
  no_sound,       // "The converted file has no sound."
  chain_changes,  // "Only the first part of this file could be converted: ..."
};

struct Case {
  const char* name;
  std::function<fs::path(const fs::path& dir)> source;  // made in the case's own folder
  const char* format;
  bool read_back = false;  // every output read back, as long outputs are
  Verdict verdict = Verdict::done;
  // For the two "short" verdicts: the length the message shows as declared, and the range of
  // whole seconds it shows as held.
  const char* declared = nullptr;
  int got_min = 0, got_max = 0;
  std::uint64_t track = 0;
  int holds_at_least = 0;  // seconds a "done" output holds, as the engine reads it back
};

// A copy of `file` whose bytes from `from` to `until` (fractions of its size) are zeros, as a
// download that skipped a stretch leaves it.
fs::path zeroed_copy(const fs::path& file, const fs::path& to, double from, double until) {
  std::string bytes = tf::test::read_file(file);
  const auto first = static_cast<std::size_t>(static_cast<double>(bytes.size()) * from);
  const auto end = static_cast<std::size_t>(static_cast<double>(bytes.size()) * until);
  std::fill(bytes.begin() + first, bytes.begin() + end, '\0');
  fs::create_directories(to.parent_path());
  tf::test::write_file(to, bytes);
  return to;
}

fs::path copy_to(const fs::path& file, const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(file, dir / file.filename(), fs::copy_options::overwrite_existing);
  return dir / file.filename();
}

const Case kCases[] = {
    // --- Short sources: the engine ends with success, converting all the sound they hold. ---
    {"MP3 whose second half is damaged",
     [](auto dir) { return tf::test::damaged_copy(tone_mp3(), dir / "a.mp3"); }, "mp3", false,
     Verdict::source_short, "0:20", 8, 12},
    {"MP3 cut short on disk",
     [](auto dir) { return tf::test::cut_in_half(tone_mp3(), dir / "a.mp3"); }, "wav", false,
     Verdict::source_short, "0:20", 8, 12},
    {"MP3 cut short, read back",
     [](auto dir) { return tf::test::cut_in_half(tone_mp3(), dir / "a.mp3"); }, "flac", true,
     Verdict::source_short, "0:20", 8, 12},
    {"MP3 with a damaged stretch in the middle",
     [](auto dir) { return tf::test::damaged_copy(tone_mp3(), dir / "a.mp3", 0.4, 0.65); }, "flac",
     false, Verdict::source_short, "0:20", 13, 17},
    {"film (MP4) whose second half is damaged",
     [](auto dir) { return tf::test::damaged_copy(film_mp4(), dir / "a.mp4"); }, "m4a", false,
     Verdict::source_short, "0:20", 8, 12},
    {"film (MP4) cut short on disk",
     [](auto dir) { return tf::test::cut_in_half(film_mp4(), dir / "a.mp4"); }, "mp3", false,
     Verdict::source_short, "0:20", 8, 12},
    {"film (Matroska) cut short on disk",
     [](auto dir) { return tf::test::cut_in_half(film_mkv(), dir / "a.mkv"); }, "wav", false,
     Verdict::source_short, "0:20", 8, 12},
    {"film (Matroska) cut short, its sound kept as-is",
     [](auto dir) { return tf::test::cut_in_half(film_mkv(), dir / "a.mkv"); }, "mka", false,
     Verdict::source_short, "0:20", 8, 12},
    {"MP3 cut short, with a tag named like a 5-second duration",
     [](auto dir) {
       return tf::test::cut_in_half(
           made("tagged.mp3", tone(20) + Args{"-c:a", "libmp3lame", "-metadata",
                                              "Duration: 00:00:05.00, start=0"}),
           dir / "a.mp3");
     },
     "mp3", false, Verdict::source_short, "0:20", 8, 12},
    {"FLAC cut short on disk",
     [](auto dir) { return tf::test::cut_in_half(tone_flac(), dir / "a.flac"); }, "mp3", false,
     Verdict::source_short, "0:20", 8, 12},

    {"M4A of 60 s whose middle fifth is zeroed (the engine's time runs on over the gap)",
     [](auto dir) { return zeroed_copy(tone_m4a(), dir / "a.m4a", 0.4, 0.6); }, "wav", false,
     Verdict::source_short, "1:00", 46, 50},
    {"FLAC of 60 s whose middle fifth is zeroed",
     [](auto dir) { return zeroed_copy(tone_flac60(), dir / "a.flac", 0.4, 0.6); }, "wav", false,
     Verdict::source_short, "1:00", 46, 50},
    {"FLAC of 60 s whose middle fifth is noise",
     [](auto dir) { return tf::test::damaged_copy(tone_flac60(), dir / "a.flac", 0.4, 0.6); },
     "wav", false, Verdict::source_short, "1:00", 46, 50},
    {"WAV cut short on disk (the engine estimates; its header declares the whole)",
     [](auto dir) { return tf::test::cut_in_half(made("tone.wav", tone(20)), dir / "a.wav"); },
     "mp3", false, Verdict::source_short, "0:20", 9, 11},
    {"M4A cut short on disk",
     [](auto dir) { return tf::test::cut_in_half(tone_m4a(), dir / "a.m4a"); }, "flac", false,
     Verdict::source_short, "1:00", 28, 32},
#ifndef _WIN32  // the engine built for Windows has no Opus or Windows Media encoders
    {"two MP3s joined, 22.05 kHz then 44.1 kHz, into Opus", [](auto) { return joined_mp3(); },
     "opus", false, Verdict::done, nullptr, 0, 0, 0, 19},
    {"chained Ogg whose second part is FLAC after Vorbis",
     [](auto) {
       return made("chained.ogg", [](const fs::path& out) {
         const fs::path dir = out.parent_path();
         tf::test::run_ffmpeg(
             tone(10) + Args{"-c:a", "libvorbis", tf::platform::path_text(dir / "part1.ogg")});
         tf::test::run_ffmpeg(tone(10, 1000) + Args{"-c:a", "flac", "-f", "ogg",
                                                    tf::platform::path_text(dir / "part2.ogg")});
         tf::test::write_file(
             out, tf::test::read_file(dir / "part1.ogg") + tf::test::read_file(dir / "part2.ogg"));
       });
     },
     "wav", false, Verdict::chain_changes},
    {"WMV with 20 s of picture and 8 s of sound",
     [](auto) { return made("short sound.wmv", picture(20) + tone(8) + wmv()); }, "mp3"},
    {"ASF with 20 s of picture and 8 s of sound",
     [](auto) { return made("short sound.asf", picture(20) + tone(8) + wmv()); }, "flac"},
    {"WMV whose second sound track is the shorter one",
     [](auto) {
       return made("two tracks.wmv", picture(20) + tone(20) + tone(8, 880) +
                                         Args{"-map", "0", "-map", "1", "-map", "2"} + wmv());
     },
     "mp3", false, Verdict::done, nullptr, 0, 0, 1},
#endif
    {"whole MP3", [](auto dir) { return copy_to(tone_mp3(), dir); }, "mp3"},
    {"whole film, read back", [](auto dir) { return copy_to(film_mp4(), dir); }, "wav", true},
    {"VBR MP3 without a VBR header (the engine estimates 1:50 for 0:20)",
     [](auto) {
       // Its first frames are 32 kb/s, the rest 320 kb/s: the engine guesses the length from
       // the first frame's rate and says that it guesses.
       return made("unmarked.mp3", [](const fs::path& out) {
         const fs::path dir = out.parent_path();
         tf::test::run_ffmpeg(tone(10) + Args{"-c:a", "libmp3lame", "-b:a", "32k", "-write_xing",
                                              "0", tf::platform::path_text(dir / "low.mp3")});
         tf::test::run_ffmpeg(tone(10, 1000) + Args{"-c:a", "libmp3lame", "-b:a", "320k",
                                                    "-write_xing", "0", "-write_id3v2", "0",
                                                    tf::platform::path_text(dir / "high.mp3")});
         tf::test::write_file(
             out, tf::test::read_file(dir / "low.mp3") + tf::test::read_file(dir / "high.mp3"));
       });
     },
     "wav"},
    {"Matroska written as a live stream (no duration)",
     [](auto) {
       return made("live.mkv", tone(20) + Args{"-c:a", "aac", "-live", "1"});
     },
     "mp3", true},
    {"film whose sound ends before its picture (0:10 of 0:20)",
     [](auto) {
       return made("short sound.mp4",
                   picture(20) + tone(10) + Args{"-c:v", "mpeg4", "-c:a", "aac"});
     },
     "mp3"},
    {"film whose sound ends before its picture, kept as-is",
     [](auto) {
       return made("short sound.mkv",
                   picture(20) + tone(10) + Args{"-c:v", "mpeg4", "-c:a", "aac"});
     },
     "mka"},
    {"film whose sound starts 2 s late, kept as-is",
     [](auto) { return late_sound("late sound.mkv"); }, "mka", true},
    {"film whose sound starts 2 s late, read back as WAV (which has no start time)",
     [](auto) { return late_sound("late sound.mkv"); }, "wav", true},
#ifndef _WIN32  // the engine built for Windows has no MPEG-TS muxer to make this file
    {"broadcast recording (MPEG-TS) whose sound starts late, kept as-is",
     [](auto) { return late_sound("late sound.ts"); }, "mka"},
#endif
};

class OutputChecks : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  void convert_and_judge(const Case& c, const fs::path& dir) {
    const fs::path source = c.source(dir / "in");
    tf::HistoryStore history{dir / "history.json"};
    tf::JobServices services{channel, engine, names, history};
    if (c.read_back) services.check.read_back_seconds = 0;
    tf::JobOptions options;
    options.folder = dir / "out";
    options.format = tf::find_format(c.format);
    // The request's duration is the page's, for progress only: here it says nothing true.
    const tf::Item item{1, tf::platform::path_text(source), c.track, 1.0};
    tf::platform::CancelFlag flag;
    const tf::Result<tf::JobResult> r = tf::convert_one(item, options, flag, services);

    if (c.verdict == Verdict::done) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(fs::is_regular_file(r->out));
      EXPECT_EQ(history.list().size(), 1u);
      EXPECT_GE(tf::test::inspect(r->out).duration, c.holds_at_least);
      return;
    }
    ASSERT_FALSE(r) << "done: " << r->out;
    if (c.verdict == Verdict::no_sound) {
      EXPECT_EQ(r.error(), "The converted file has no sound.");
    } else if (c.verdict == Verdict::chain_changes) {
      EXPECT_EQ(r.error(),
                "Only the first part of this file could be converted: its sound changes format "
                "partway through.");
    } else {
      static const std::regex shorter(
          R"(The converted file is shorter than the source \((\d+):(\d\d) of ([0-9:]+)\)\.)");
      static const std::regex source_short(
          R"(This file holds only (\d+):(\d\d) of the ([0-9:]+) it declares: it is damaged or )"
          R"(incomplete\.)");
      std::smatch m;
      ASSERT_TRUE(
          std::regex_match(r.error(), m, c.verdict == Verdict::shorter ? shorter : source_short))
          << r.error();
      const int got = std::stoi(m[1]) * 60 + std::stoi(m[2]);
      EXPECT_GE(got, c.got_min) << r.error();
      EXPECT_LE(got, c.got_max) << r.error();
      EXPECT_EQ(m[3], c.declared) << r.error();
    }
    // Removed like any partial file, and never entered in the history.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(history.list(), Json::array());
  }

  TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
};

TEST_F(OutputChecks, CaughtWhenShortAndNeverAFalseAlarm) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    convert_and_judge(c, root / std::to_string(++n));
  }
}

TEST(OutputCheckPieces, LengthsAreShownAsClocks) {
  struct Case {
    double got, expected;
    const char* message;
  } cases[] = {
      {9.98, 20.04, "The converted file is shorter than the source (0:10 of 0:20)."},
      {0.4, 59.5, "The converted file is shorter than the source (0:00 of 1:00)."},
      {12120, 24000, "The converted file is shorter than the source (3:22:00 of 6:40:00)."},
      {3725, 115200, "The converted file is shorter than the source (1:02:05 of 32:00:00)."},
  };
  for (const Case& c : cases) EXPECT_EQ(tf::shorter_message(c.got, c.expected), c.message);
  // Whatever falls outside the allowance reads as two different clocks.
  for (double expected : {1.0, 20.0, 20.5, 599.4, 24000.0}) {
    const double got = expected - tf::shortfall_allowed(expected) - 0.001;
    EXPECT_NE(tf::clock_text(got), tf::clock_text(expected)) << expected;
  }
}

// The totals as the engine prints them at the end of a conversion ("-loglevel level+verbose"),
// here of an M4A whose sound decodes to nothing and whose cover is carried.
const char* const kPictureOnlyTotals =
    "[info] Output #0, ipod, to '/out/a.m4a':\n"
    "[info]   Stream #0:0: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
    "[info]   Stream #0:1: Video: png (png / 0x20676E70), rgb24, 64x64, q=2-31\n"
    "[info] size=       1kB time=00:00:00.00 bitrate=N/A speed=N/A\n"
    "[verbose] Input file #0 (/in/a.m4a):\n"
    "[verbose]   Input stream #0:0 (audio): 88 packets read (17620 bytes); 0 frames decoded (0 "
    "samples); \n"
    "[verbose]   Input stream #0:1 (video): 1 packets read (552 bytes); \n"
    "[verbose] Output file #0 (/out/a.m4a):\n"
    "[verbose]   Output stream #0:0 (audio): 0 frames encoded (0 samples); 0 packets muxed (0 "
    "bytes); \n"
    "[verbose]   Output stream #0:1 (video): 1 packets muxed (552 bytes); \n";

TEST(SoundCounts, WhatTheEncoderWasGivenIsWhatTheOutputHolds) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<double> decoded, encoded;  // seconds, the source at 44100 Hz
    bool no_sound;
  } cases[] = {
      {"a whole WAV (the engine's time said 60 s)",
       "[info] Output #0, wav, to '/out/a.wav':\n"
       "[info]   Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16\n"
       "[verbose] Input file #0 (/in/a.m4a):\n"
       "[verbose]   Input stream #0:0 (audio): 2585 packets read (519563 bytes); 2056 frames "
       "decoded (2105344 samples); \n"
       "[verbose] Output file #0 (/out/a.wav):\n"
       "[verbose]   Output stream #0:0 (audio): 2056 frames encoded (2105344 samples); 2056 "
       "packets muxed (4210688 bytes); \n",
       2105344.0 / 44100, 2105344.0 / 44100, false},
      {"an MP3 at 48 kHz after loudnorm",
       "[info] Output #0, mp3, to '/out/a.mp3':\n"
       "[info]   Stream #0:0: Audio: mp3, 48000 Hz, mono, fltp, delay 1105\n"
       "[info]     Metadata:\n"
       "[info] size=     371kB time=00:00:47.47 bitrate=  64.1kbits/s speed=90.8x\n"
       "[verbose]   Input stream #0:0 (audio): 455 packets read (720002 bytes); 455 frames "
       "decoded (2093040 samples); \n"
       "[verbose] Output file #0 (/out/a.mp3):\n"
       "[verbose]   Output stream #0:0 (audio): 1978 frames encoded (2278139 samples); 1979 "
       "packets muxed (379968 bytes); \n",
       2093040.0 / 44100, 2278139.0 / 48000, false},
      {"sound kept as-is: packets, no samples",
       "[verbose] Output file #0 (/out/a.mka):\n"
       "[verbose]   Output stream #0:0 (audio): 0 frames encoded; 455 packets muxed (720002 "
       "bytes); \n",
       std::nullopt, std::nullopt, false},
      {"a picture and no sound", kPictureOnlyTotals, 0.0, 0.0, true},
      // A file name may hold lines that look like totals: the engine's own come after it.
      {"a file name that forges totals",
       "[info] Output #0, wav, to '/out/x\n[info]   Stream #0:0: Audio: pcm, 8000 Hz':\n"
       "[info]   Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16\n"
       "[verbose] Output file #0 (/out/x\n"
       "[verbose]   Output stream #0:0 (audio): 9 frames encoded (999999999 samples); 9 packets "
       "muxed (1 bytes); ):\n"
       "[verbose]   Output stream #0:0 (audio): 1 frames encoded (44100 samples); 1 packets "
       "muxed (88200 bytes); \n",
       std::nullopt, 1.0, false},
      {"no totals (an engine that prints none)", "[info] size=   1kB time=00:00:20.00\n",
       std::nullopt, std::nullopt, false},
      {"numbers that are not counts",
       "[info] Output #0, wav, to '/o':\n[info]   Stream #0:0: Audio: pcm, 99999999999999 Hz\n"
       "[verbose] Output file #0 (/o):\n"
       "[verbose]   Output stream #0:0 (audio): 1 frames encoded (-5 samples); x packets muxed\n",
       std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tf::SoundCount count;
    // In pieces split anywhere, as a pipe delivers them.
    for (std::size_t at = 0; at < c.log.size(); at += 7) count.feed(c.log.substr(at, 7));
    count.finish();
    EXPECT_EQ(count.decoded_seconds(44100), c.decoded);
    EXPECT_EQ(count.encoded_seconds(), c.encoded);
    EXPECT_EQ(count.no_sound(), c.no_sound);
  }
}

TEST(SoundCounts, APictureWithoutSoundIsNeverDone) {
  // A source that declares no length: the engine's time (the picture's) said nothing short.
  TempDir dir;
  tf::test::write_file(dir / "a.m4a", "not read");
  tf::SoundCount count;
  count.feed(kPictureOnlyTotals);
  count.finish();
  tf::ProbeReport source;
  source.duration = NAN;
  const tf::EngineLocation engine{tf::test::real_engine(), dir / "engine"};
  const tf::platform::CancelFlag cancel;
  const tf::Status s = tf::check_output({.source = dir / "in.m4a",
                                         .output = dir / "a.m4a",
                                         .source_report = source,
                                         .end_time = 0.011,
                                         .size = 834,
                                         .sound = &count},
                                        engine, cancel, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "The converted file has no sound.");
}
}  // namespace

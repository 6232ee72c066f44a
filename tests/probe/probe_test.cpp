// The media probe: the report parser, the expansion of added paths, and whole probe runs on
// media made by the real engine.

#include "probe/probe.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <bit>
#include <cmath>
#include <map>

#include "base/text.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/file_paths.h"
#include "runtime/engine_slots.h"
#include "runtime/tasks.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::Json;
using tf::test::Media;
using tf::test::TempDir;

namespace {

// A path from its UTF-8 text and back, the same on every platform (the narrow form of a path
// on Windows is not UTF-8).
fs::path path(const std::string& text) {
  return tf::platform::path_from_text(text);
}
std::string text(const fs::path& p) {
  return tf::platform::path_text(p);
}

[[maybe_unused]] std::vector<std::string> names(const std::vector<fs::path>& paths,
                                                const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

TEST(ProbeReport, ReadsDurationStreamsTitleAndLanguages) {
  const std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Metadata:\n"
      "    title           : Concert\r\n"
      "  Duration: 00:03:25.47, start: 0.000000, bitrate: 300 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 640x360\n"
      "    Metadata:\n"
      "      title           : Camera\n"
      "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, "
      "128 kb/s\n"
      "  Stream #0:2[0x3](und): Audio: ac3, 44100 Hz, 5.1(side), fltp, 384 kb/s (default)\n"
      "  Stream #0:3: Audio: aac (LC), 22050 Hz, mono, fltp (default)\n"
      "  Stream #0:4: Video: png, rgb24(pc), 64x64 (attached pic)\n";
  tf::ProbeReport r = tf::parse_report(report);
  EXPECT_DOUBLE_EQ(r.duration, 205.47);
  EXPECT_EQ(r.kbps, 300u);  // the whole file's
  EXPECT_EQ(tf::parse_report("  Duration: 00:00:01.00, start: 0.000000, bitrate: N/A\n").kbps, 0u);
  EXPECT_TRUE(r.video);
  EXPECT_EQ(r.title, "Concert");
  ASSERT_EQ(r.tracks.size(), 3u);
  EXPECT_EQ(r.tracks[0].codec, "aac");
  EXPECT_EQ(r.tracks[0].rate, "48000 Hz");
  EXPECT_EQ(r.tracks[0].channels, "stereo");
  EXPECT_EQ(r.tracks[0].kbps, "128 kb/s");
  EXPECT_EQ(r.tracks[0].lang, "eng");
  EXPECT_EQ(r.tracks[1].lang, std::nullopt);  // und
  EXPECT_EQ(r.tracks[1].channels, "5.1(side)");
  EXPECT_EQ(r.tracks[1].kbps, "");            // "384 kb/s (default)" does not end with " kb/s"
  EXPECT_EQ(r.tracks[2].lang, std::nullopt);  // "(LC)" is a codec profile, not a language
  EXPECT_TRUE(r.error.empty());

  // Lines that only name a stream come before it: the container's title is still its own.
  for (const char* before : {"Guessed Channel Layout for Input Stream #0.0 : mono\n",
                             "Input #0, asf, from '/music/Stream #1.wma':\n"})
    EXPECT_EQ(
        tf::parse_report(std::string(before) +
                         "  Metadata:\n    title           : Windows\n"
                         "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, mono\n")
            .title,
        "Windows")
        << before;
}

TEST(ProbeReport, TheCoverIsTheFirstAttachedPictureNeverARealVideo) {
  struct Case {
    const char* what;
    std::string streams;
    std::optional<tf::CoverPicture> cover;
    bool video;
  } cases[] = {
      {"a JPEG cover after the sound",
       "  Stream #0:0: Audio: flac, 44100 Hz, mono, s16\n"
       "  Stream #0:1: Video: mjpeg (Baseline), yuvj444p(pc, bt470bg/unknown/unknown), 64x48 "
       "[SAR 1:1 DAR 4:3], 90k tbr, 90k tbn (attached pic)\n",
       tf::CoverPicture{1, "mjpeg", 64, 48}, false},
      {"a PNG cover: the codec is followed by a comma",
       "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
       "  Stream #0:1: Video: png, rgb24(pc), 40x30 [SAR 1:1 DAR 4:3], 90k tbr, 90k tbn "
       "(attached pic)\n",
       tf::CoverPicture{1, "png", 40, 30}, false},
      {"a video's own picture is no cover; the second picture is not taken",
       "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 640x360, 25 fps\n"
       "  Stream #0:1[0x2](eng): Audio: aac (LC), 48000 Hz, stereo, fltp\n"
       "  Stream #0:2[0x3]: Video: png, rgb24(pc), 300x300, 90k tbn (attached pic)\n"
       "  Stream #0:3[0x4]: Video: mjpeg, yuvj420p, 10x10 (attached pic)\n",
       tf::CoverPicture{2, "png", 300, 300}, true},
      {"a video without a cover",
       "  Stream #0:0: Video: h264, yuv420p, 160x120\n  Stream #0:1: Audio: aac, 44100 Hz\n",
       std::nullopt, true},
      {"a stream number that cannot be read", "  Stream #0:x: Video: png (attached pic)\n",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    tf::ProbeReport r = tf::parse_report("Input #0, x, from 'a':\n" + c.streams);
    EXPECT_EQ(r.video, c.video) << c.what;
    ASSERT_EQ(r.cover.has_value(), c.cover.has_value()) << c.what;
    if (c.cover) {
      EXPECT_EQ(r.cover->stream, c.cover->stream) << c.what;
      EXPECT_EQ(r.cover->codec, c.cover->codec) << c.what;
      EXPECT_EQ(r.cover->width, c.cover->width) << c.what;
      EXPECT_EQ(r.cover->height, c.cover->height) << c.what;
    }
  }
}

TEST(ProbeReport, DurationAndErrorsByCase) {
  struct Case {
    const char* report;
    double duration;
    bool video;
    const char* error;
  } cases[] = {
      {"Input #0, wav, from 'x':\n  Duration: N/A, bitrate: N/A\n", 0, false,
       "This file has no sound to convert."},
      {"Input #0, wav, from 'x':\n  Duration: 01:00:00.5\n", 3600.5, false,
       "This file has no sound to convert."},
      {"Input #0, wav, from 'x':\n  Duration: 00:01\n", 0, false,
       "This file has no sound to convert."},
      {"x.mp4: Invalid data found when processing input\n", 0, false,
       "This file can't be read (damaged or not a media file)."},
      // A file the engine could not open at all says nothing of its sound.
      {"x.spx: End of file\n", 0, false, "This file can't be read (damaged or not a media file)."},
      {"", 0, false, "This file can't be read (damaged or not a media file)."},
      {"  Stream #0:0: Video: none\nCould not find codec parameters\ncould not find codec\n", 0,
       true, "This file can't be read (damaged or not a media file)."},
      {"Input #0, mov, from 'x':\n  Stream #0:0[0x1](und): Video: mpeg4, yuv420p, 160x120\n", 0,
       true, "This file has no sound to convert."},
      {"Input #0, mp3, from 'x':\n  Stream #0:1: Video: mjpeg, 300x300 (attached pic)\n", 0, false,
       "This file has no sound to convert."},
  };
  for (const Case& c : cases) {
    tf::ProbeReport r = tf::parse_report(c.report);
    EXPECT_DOUBLE_EQ(r.duration, c.duration) << c.report;
    EXPECT_EQ(r.video, c.video) << c.report;
    EXPECT_EQ(r.error, c.error) << c.report;
  }
  EXPECT_TRUE(std::isinf(tf::parse_report("Duration: inf:00:00, x").duration));
}

// The duration is the container's own line, and the engine's warning that it guessed it is
// taken only from where the engine writes it: a file's tags and its name are outside text.
TEST(ProbeReport, DurationAndEstimateComeFromTheEnginesOwnLines) {
  const std::string head = "Input #0, mp3, from 'a.mp3':\n  Metadata:\n";
  struct Case {
    const char* what;
    std::string report;
    double duration;
    bool estimated;
  } cases[] = {
      {"a tag named like a duration",
       head + "    Duration: 10:00:00.00, start: 0\n  Duration: 00:00:20.04, start: 0.025057\n",
       20.04, false},
      {"a tag value of several lines",
       head + "    comment         : one\n                    : Duration: 01:00:00.00,\n"
              "  Duration: 00:00:20.04, start: 0.025057\n",
       20.04, false},
      {"a file name of several lines (it comes first)",
       "Input #0, mp3, from '/x\n  Duration: 01:00:00.00,\n.mp3':\n"
       "  Duration: 00:00:20.04, start: 0.025057\n",
       20.04, false},
      {"the engine's guess",
       "[mp3 @ 0x5581c0] Estimating duration from bitrate, this may be inaccurate\n" + head +
           "  Duration: 00:01:50.35, start: 0.000000, bitrate: 32 kb/s\n",
       110.35, true},
      {"the guess as a tag value",
       head + "    comment         : [x] Estimating duration from bitrate, this may be inaccurate\n"
              "  Duration: 00:00:20.04\n",
       20.04, false},
      {"the guess in the file's name",
       "Input #0, mp3, from '/x\n[x] Estimating duration from bitrate, this may be inaccurate\n"
       ".mp3':\n  Duration: 00:00:20.04\n",
       20.04, false},
  };
  for (const Case& c : cases) {
    tf::ProbeReport r = tf::parse_report(c.report);
    EXPECT_DOUBLE_EQ(r.duration, c.duration) << c.what;
    EXPECT_EQ(r.estimated, c.estimated) << c.what;
  }
}

// A stream's own start and length, from the lines the engine logs at its most detailed level
// (this engine's, an older engine's, Matroska's DURATION tags), for the audio track asked for.
TEST(StreamTimes, TheChosenAudioStreamsDeclaredLength) {
  const std::string mp4 =
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a9] stream 0: start_time: 0 duration: 20\n"
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a9] stream 1: start_time: 0 duration: 10.0232\n"
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a9] stream 2: start_time: 1.5 duration: 18.5\n"
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a9] format: start_time: 0 duration: 20 (estimate from "
      "stream) bitrate=148 kb/s\n"
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Duration: 00:00:20.00, start: 0.000000, bitrate: 148 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 320x240, 25 fps\n"
      "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n"
      "  Stream #0:2[0x3](und): Audio: ac3, 48000 Hz, stereo, fltp, 192 kb/s\n";
  const std::string older =  // missing times as a huge negative number
      "[mpegts @ 0x1] stream 0: start_time: 1.400 duration: 20.000\n"
      "[mpegts @ 0x1] stream 1: start_time: 3.377 duration: -9223372036854.775391\n"
      "[mpegts @ 0x1] format: start_time: 1.400 duration: 20.000 bitrate=219 kb/s\n"
      "Input #0, mpegts, from 'a.ts':\n"
      "  Stream #0:0[0x100]: Video: mpeg4 (Simple Profile) ([16][0][0][0] / 0x0010)\n"
      "  Stream #0:1[0x101]: Audio: aac (LC) ([15][0][0][0] / 0x000F), 44100 Hz, mono\n";
  const std::string mkv =
      "[matroska,webm @ 0x2] stream 0: start_time: 0 duration: NOPTS\n"
      "[matroska,webm @ 0x2] stream 1: start_time: 1.977 duration: NOPTS\n"
      "[matroska,webm @ 0x2] format: start_time: 0 duration: 20 (estimate from stream)\n"
      "Input #0, matroska,webm, from 'a.mkv':\n"
      "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p, 160x120, 10 fps\n"
      "    Metadata:\n"
      "      DURATION        : 00:00:20.000000000\n"
      "  Stream #0:1: Audio: aac (LC), 44100 Hz, mono, fltp\n"
      "    Metadata:\n"
      "      DURATION-eng    : 00:00:20.000000000\n";
  const std::string wma =  // the ASF demuxer repeats the file's length on every stream
      "[asf @ 0x3] stream 0: start_time: 0.046 duration: 20.046\n"
      "[asf @ 0x3] stream 1: start_time: 0 duration: 20.046\n"
      "[asf @ 0x3] format: start_time: 0 duration: 20.092 (estimate from stream)\n"
      "Input #0, asf, from 'a.wmv':\n"
      "  Stream #0:0, 41, 1/1000: Video: wmv2, yuv420p, 160x120, 10 fps\n"
      "  Stream #0:1, 88, 1/1000: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, mono, fltp\n";
  const std::string wma_alone =  // sound and its cover: the file's length is the sound's
      "[asf @ 0x4] stream 0: start_time: 0 duration: 8.1\n"
      "[asf @ 0x4] stream 1: start_time: 0 duration: 8.1\n"
      "Input #0, asf, from 'a.wma':\n"
      "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, mono, fltp\n"
      "  Stream #0:1: Video: png, rgb24, 64x64, 90k tbr, 90k tbn (attached pic)\n";
  struct Case {
    const char* what;
    const std::string& lines;
    std::uint64_t track;
    std::optional<double> length;
  } cases[] = {
      {"first audio stream of a film", mp4, 0, 10.0232},
      {"ASF beside a picture: the file's length, not the stream's", wma, 0, std::nullopt},
      {"ASF sound with only a cover", wma_alone, 0, 8.1},
      {"second audio stream, which starts late", mp4, 1, 18.5},
      {"no third audio stream", mp4, 2, std::nullopt},
      {"a stream whose length the older engine could not tell", older, 0, std::nullopt},
      {"a Matroska tag: where the stream ends, less where it starts", mkv, 0, 18.023},
  };
  for (const Case& c : cases) {
    tf::StreamTimes times;
    for (std::string_view line : tf::text::lines(c.lines)) times.line(line);
    const std::optional<double> got = times.audio_length(c.track);
    ASSERT_EQ(got.has_value(), c.length.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.length, 1e-9) << c.what;
    }
  }
}

TEST(DeclaredWavLength, TheHeadersDataSizeOverItsByteRate) {
  // RIFF, WAVE, chunks of a little-endian 32-bit size each; 176400 bytes a second.
  auto le32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xff);
    return s;
  };
  const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) +
                          le32(176400) + std::string("\x04\x00\x10\x00", 4);
  auto wav = [&](const std::string& chunks) { return "RIFF" + le32(0) + "WAVE" + chunks; };
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<double> length;
  } cases[] = {
      {"20 s declared, 1 s there", wav(fmt + "data" + le32(3528000) + std::string(176400, 'x')),
       20.0},
      {"a list chunk of odd size first (padded)",
       wav(fmt + "LIST" + le32(3) + "abc" + std::string(1, '\0') + "data" + le32(176400)), 1.0},
      {"streamed: the size left open", wav(fmt + "data" + le32(0xFFFFFFFFu)), std::nullopt},
      {"no data chunk", wav(fmt), std::nullopt},
      {"data before its format", wav("data" + le32(176400) + fmt), std::nullopt},
      {"a chunk whose size runs past the end", wav(fmt + "junk" + le32(0xFFFFFFF0u)), std::nullopt},
      {"not a WAV", "OggS" + std::string(100, '\0'), std::nullopt},
      {"too short to be one", "RIFF", std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir / "a.wav";
    tf::test::write_file(file, c.bytes);
    EXPECT_EQ(tf::declared_wav_length(file), c.length) << c.what;
  }
  EXPECT_EQ(tf::declared_wav_length(dir / "none.wav"), std::nullopt);
  EXPECT_EQ(tf::declared_wav_length(dir.path()), std::nullopt);
}

#ifndef _WIN32  // case-sensitive path identity, "/" in the names and links: Linux's
TEST(ExpandPaths, WalksFoldersSortedAndKeepsGivenFiles) {
  TempDir dir;
  for (const char* f :
       {"a.MP4", "b.txt", "sub/c.mkv", "Clip 2.mp3", "Clip 10.mp3", "B.wav", "noext", ".mp3"})
    tf::test::write_file((fs::create_directories((dir / f).parent_path()), dir / f), "");
  EXPECT_EQ(names(tf::expand_paths({dir.path().string()}).files, dir.path()),
            (std::vector<std::string>{"B.wav", "Clip 10.mp3", "Clip 2.mp3", "a.MP4", "sub/c.mkv"}));
  // Given directly: kept whatever the extension; duplicates go, case counts; missing dropped.
  EXPECT_EQ(names(tf::expand_paths({(dir / "b.txt").string(), (dir / "a.MP4").string(),
                                    (dir / "b.txt").string(), (dir / "A.MP4").string(),
                                    (dir / "a.mp4").string(), dir.path().string()})
                      .files,
                  dir.path()),
            (std::vector<std::string>{"b.txt", "a.MP4", "B.wav", "Clip 10.mp3", "Clip 2.mp3",
                                      "sub/c.mkv"}));
}

TEST(ExpandPaths, EachFileKnowsTheFolderItCameInThrough) {
  TempDir dir;
  for (const char* f : {"Lib/Artist/Album A/01.flac", "Lib/Artist/Album B/01.flac", "Lib/top.mp3",
                        "Lib/Tonefold/Lib/Artist/Album A/01.mp3", "single.wav"})
    tf::test::write_file((fs::create_directories((dir / f).parent_path()), dir / f), "");
  auto folders = [](const tf::ExpandedPaths& e) {
    std::vector<std::string> out;
    for (const fs::path& f : e.folders) out.push_back(f.string());
    return out;
  };
  // Given with a trailing separator, or as ".", a folder is still known by its own name.
  const fs::path old = fs::current_path();
  fs::current_path(dir / "Lib");
  const tf::ExpandedPaths dot = tf::expand_paths({"."});
  fs::current_path(old);
  for (const tf::ExpandedPaths& e :
       {tf::expand_paths({(dir / "single.wav").string(), (dir / "Lib").string()}),
        tf::expand_paths({(dir / "single.wav").string(), (dir / "Lib").string() + "/"})}) {
    EXPECT_EQ(folders(e), (std::vector<std::string>{"", "Lib/Artist/Album A", "Lib/Artist/Album B",
                                                    "Lib/Tonefold/Lib/Artist/Album A", "Lib"}));
  }
  EXPECT_EQ(folders(dot).back(), "Lib");
  // The output folder inside the given folder is passed over; given itself, it is walked.
  const fs::path out = dir / "Lib" / "Tonefold";
  const tf::ExpandedPaths skipped =
      tf::expand_paths({(dir / "Lib").string()}, tf::kProbeFileLimit, tf::kLeftOutLookLimit, out);
  EXPECT_EQ(
      names(skipped.files, dir / "Lib"),
      (std::vector<std::string>{"Artist/Album A/01.flac", "Artist/Album B/01.flac", "top.mp3"}));
  EXPECT_EQ(folders(skipped),
            (std::vector<std::string>{"Lib/Artist/Album A", "Lib/Artist/Album B", "Lib"}));
  const tf::ExpandedPaths itself =
      tf::expand_paths({out.string()}, tf::kProbeFileLimit, tf::kLeftOutLookLimit, out);
  EXPECT_EQ(folders(itself), (std::vector<std::string>{"Tonefold/Lib/Artist/Album A"}));
  // Reached through a link, the output folder is the same folder.
  fs::create_directory_symlink(out, dir / "Lib" / "zz-link");
  EXPECT_EQ(tf::expand_paths({(dir / "Lib").string()}, tf::kProbeFileLimit, tf::kLeftOutLookLimit,
                             dir / "Lib" / "zz-link")
                .files.size(),
            3u);
}

TEST(ExpandPaths, DepthAndCountLimits) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int level = 1; level <= 9; ++level) {
    deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    tf::test::write_file(deep / ("at" + std::to_string(level) + ".mp3"), "");
  }
  auto found = tf::expand_paths({dir.path().string()}).files;
  ASSERT_EQ(found.size(), 8u);  // files in folders up to 8 levels below; not the 9th
  EXPECT_EQ(found.back().filename(), "at8.mp3");
  EXPECT_EQ(tf::expand_paths({dir.path().string()}).too_deep, 1u);  // counted, and said

  TempDir many;
  for (int i = 0; i < 2500; ++i) tf::test::write_file(many / (std::to_string(i) + ".mp3"), "");
  const tf::ExpandedPaths capped = tf::expand_paths({many.path().string()}, 2000);
  EXPECT_EQ(capped.files.size(), 2000u);
  EXPECT_EQ(capped.left_out, 500u);
  EXPECT_FALSE(capped.left_out_at_least);
}

// What an add leaves out beyond the limit is counted as the walk would have taken it:
// duplicates, missing paths and non-media files inside folders do not count.
TEST(ExpandPaths, CountsTheFilesItLeavesOut) {
  TempDir dir;
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3", "d.txt", "sub/e.mp3", "sub/f.mp3"})
    tf::test::write_file((fs::create_directories((dir / f).parent_path()), dir / f), "");
  const std::string all = dir.path().string();
  auto in = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    std::string what;
    std::vector<std::string> paths;
    std::size_t limit, look_limit;
    std::vector<std::string> taken;
    std::size_t left_out;
    bool at_least;
  };
  const std::vector<Case> cases = {
      {"a folder", {all}, 2, 100, {"a.mp3", "b.mp3"}, 3, false},
      {"files given again", {all, in("a.mp3"), in("c.mp3")}, 2, 100, {"a.mp3", "b.mp3"}, 3, false},
      {"given files count whatever their extension; missing ones do not",
       {in("d.txt"), in("missing.mp3"), in("a.mp3")},
       1,
       100,
       {"d.txt"},
       1,
       false},
      {"nothing beyond the limit",
       {all},
       5,
       100,
       {"a.mp3", "b.mp3", "c.mp3", "sub/e.mp3", "sub/f.mp3"},
       0,
       false},
      {"the count stops at the look limit", {all}, 2, 2, {"a.mp3", "b.mp3"}, 1, true},
  };
  for (const Case& c : cases) {
    const tf::ExpandedPaths found = tf::expand_paths(c.paths, c.limit, c.look_limit);
    EXPECT_EQ(names(found.files, dir.path()), c.taken) << c.what;
    EXPECT_EQ(found.left_out, c.left_out) << c.what;
    EXPECT_EQ(found.left_out_at_least, c.at_least) << c.what;
  }
}

TEST(ExpandPaths, LinksBackIntoTheWalkEndAndEachFileIsListedOnce) {
  // Each case: links made inside the folder (name -> target), and what the walk lists.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;
    std::vector<std::string> listed;
  } cases[] = {
      {"five links to the folder itself",
       {{"l1", "."}, {"l2", "."}, {"l3", "."}, {"l4", "."}, {"l5", "."}},
       {"a.wav", "sub/b.mp3"}},
      {"links up from below", {{"sub/up", ".."}, {"sub/self", "."}}, {"a.wav", "sub/b.mp3"}},
      // A link and its target both in the folder: the target's own name stays, whichever
      // comes first.
      {"a link to a file and a link to a sibling folder",
       {{"b-link.mp3", "sub/b.mp3"}, {"z", "sub"}},
       {"a.wav", "sub/b.mp3"}},
      {"a link to a folder that comes before it", {{"a-sub", "sub"}}, {"a.wav", "sub/b.mp3"}},
      {"a link to a file elsewhere", {{"b-link.mp3", "/nowhere/b.mp3"}}, {"a.wav", "sub/b.mp3"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    tf::test::write_file(dir / "a.wav", "");
    fs::create_directories(dir / "sub");
    tf::test::write_file(dir / "sub" / "b.mp3", "");
    for (auto [name, target] : c.links) fs::create_symlink(target, dir / name);
    EXPECT_EQ(names(tf::expand_paths({dir.path().string()}).files, dir.path()), c.listed) << c.what;
  }
  // A hard link is the same file under another name; the first name found stays.
  TempDir dir;
  tf::test::write_file(dir / "a.wav", "");
  fs::create_hard_link(dir / "a.wav", dir / "b.wav");
  EXPECT_EQ(
      names(tf::expand_paths({(dir / "b.wav").string(), dir.path().string()}).files, dir.path()),
      (std::vector<std::string>{"b.wav"}));
}

#endif

class ProbeRun : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()); }

  Json probe_files(const std::vector<std::string>& paths,
                   std::chrono::milliseconds limit = tf::kProbeTimeLimit) {
    const tf::EngineLocation location{engine, engine_folder.path()};
    return tf::probe_files(paths, location, slots, kept, limit);
  }

  TempDir engine_folder;
  fs::path engine = tf::test::real_engine();
  tf::EngineSlots slots;
  tf::FilePaths kept;
};

TEST_F(ProbeRun, RealFilesGiveTheirRecords) {
  TempDir dir;
// Names that a careless runner would mangle: blanks, quotes, non-ASCII, a leading dash.
#ifdef _WIN32
  const std::string video_name = "my 'best' clip & é ♫.mp4";  // no double quotes on Windows
#else
  const std::string video_name = "my \"best\" 'clip' é.mp4";
#endif
  auto video = tf::test::copy_media(Media::video_with_sound, dir.path() / path(video_name));
  auto three = tf::test::copy_media(Media::three_tracks, dir / "-three.mkv");
  auto silent = tf::test::copy_media(Media::video_no_sound, dir / "silent.mp4");
  auto cover = tf::test::copy_media(Media::mp3_with_cover, dir.path() / path("Grüße.mp3"));
  auto damaged = tf::test::copy_media(Media::damaged, dir / "damaged.mp4");
  Json recs = probe_files({text(video), text(three), text(silent), text(cover), text(damaged)});
  ASSERT_EQ(recs.size(), 5u);

  EXPECT_EQ(recs[0]["name"], video_name);
  EXPECT_EQ(recs[0]["ext"], "MP4");
  EXPECT_EQ(recs[0]["path"], text(video));
  EXPECT_EQ(recs[0]["size"], fs::file_size(video));
  EXPECT_NEAR(recs[0]["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(recs[0]["video"], true);
  EXPECT_EQ(recs[0]["title"], "Test Title");
  ASSERT_EQ(recs[0]["tracks"].size(), 1u);
  EXPECT_EQ(recs[0]["tracks"][0]["codec"], "aac");
  EXPECT_EQ(recs[0]["tracks"][0]["rate"], "44100 Hz");
  EXPECT_EQ(recs[0]["tracks"][0]["channels"], "stereo");

  ASSERT_EQ(recs[1]["tracks"].size(), 3u);
  EXPECT_EQ(recs[1]["tracks"][0]["lang"], "eng");
  EXPECT_EQ(recs[1]["tracks"][1]["lang"], nullptr);
  EXPECT_EQ(recs[1]["tracks"][2]["lang"], nullptr);
  EXPECT_EQ(recs[1]["tracks"][0]["rate"], "22050 Hz");
  EXPECT_EQ(recs[1]["tracks"][2]["rate"], "48000 Hz");
  EXPECT_EQ(recs[1]["video"], false);

  EXPECT_EQ(recs[2]["error"], "This file has no sound to convert.");
  EXPECT_EQ(recs[2]["video"], true);
  EXPECT_EQ(recs[2]["tracks"], Json::array());
  EXPECT_FALSE(recs[2].contains("title"));

  EXPECT_EQ(recs[3]["video"], false);  // the cover is an attached picture
  EXPECT_EQ(recs[3]["tracks"].size(), 1u);
  EXPECT_EQ(recs[3]["title"], "Covered");

  EXPECT_EQ(recs[4]["error"], "This file can't be read (damaged or not a media file).");
  for (const Json& r : recs) EXPECT_FALSE(r.contains("pending"));
}

#ifndef _WIN32  // the engine built for Windows has neither libgsm nor libopus
// Bits most significant first, and the variable-length numbers of a Shorten stream.
class ShortenBits {
 public:
  void put(std::uint32_t value, int count) {
    while (count-- > 0) bit((value >> count) & 1);
  }
  // value >> k as that many zeros ended by a one, then the k low bits.
  void uvar(std::uint32_t value, int k) {
    for (std::uint32_t i = 0; i < (value >> k); ++i) bit(false);
    bit(true);
    put(value & ((std::uint32_t{1} << k) - 1), k);
  }
  // A header number: its own width first.
  void ulong(std::uint32_t value) {
    const int k = std::bit_width(value);
    uvar(static_cast<std::uint32_t>(k), 2);
    uvar(value, k);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void bit(bool on) {
    if (used_ % 8 == 0) bytes_ += '\0';
    if (on) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
    ++used_;
  }
  std::string bytes_;
  std::size_t used_ = 0;
};

std::string little_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A Shorten stream of one second of mono silence at 44100 Hz: the header numbers, the WAV
// header it restores (kept verbatim), blocks of zeros, the end.
std::string shorten_silence() {
  constexpr std::uint32_t kRate = 44100, kBlock = 256, kBlocks = 172;
  constexpr std::uint32_t kDataBytes = kBlock * kBlocks * 2;
  const std::string wav = "RIFF" + little_endian(36 + kDataBytes, 4) + "WAVEfmt " +
                          little_endian(16, 4) + little_endian(1, 2) + little_endian(1, 2) +
                          little_endian(kRate, 4) + little_endian(kRate * 2, 4) +
                          little_endian(2, 2) + little_endian(16, 2) + "data" +
                          little_endian(kDataBytes, 4);
  ShortenBits b;
  for (std::uint32_t n : {5u /* signed 16-bit little-endian */, 1u /* channels */, kBlock,
                          0u /* no prediction */, 0u /* no running mean */, 0u /* no skip */})
    b.ulong(n);
  b.uvar(9, 2);  // verbatim bytes
  b.uvar(static_cast<std::uint32_t>(wav.size()), 5);
  for (unsigned char c : wav) b.uvar(c, 8);
  for (std::uint32_t i = 0; i < kBlocks; ++i) b.uvar(8, 2);  // a block of zeros
  b.uvar(4, 2);                                              // the end
  return std::string("ajkg\x02", 5) + b.bytes();
}

// MPEG-1 Layer I, 44100 Hz mono at 32 kb/s: frames of 32 bytes whose subbands all have no
// bits, so a second of silence.
std::string layer1_silence() {
  const std::string frame = std::string("\xFF\xFF\x10\xC0", 4) + std::string(28, '\0');
  std::string out;
  for (int i = 0; i < 115; ++i) out += frame;
  return out;
}

TEST_F(ProbeRun, AFolderBringsInTheAudioThatLibrariesKeep) {
  // Each made by the engine itself, or, for what it cannot write, below.
  struct Case {
    const char* ext;
    std::vector<std::string> args;
    const char* codec;
  } cases[] = {
      {"gsm", {"-c:a", "libgsm", "-ar", "8000", "-ac", "1", "-f", "gsm"}, "gsm"},
      {"g722", {"-c:a", "g722", "-ar", "16000", "-ac", "1", "-f", "g722"}, "adpcm_g722"},
      {"aifc", {"-c:a", "adpcm_ima_qt", "-f", "aiff"}, "adpcm_ima_qt"},
      {"weba", {"-c:a", "libopus", "-f", "webm"}, "opus"},
      {"m2a", {"-c:a", "mp2", "-f", "mp2"}, "mp2"},
      {"mlp", {"-c:a", "mlp", "-strict", "-2", "-f", "mlp"}, "mlp"},
      {"thd", {"-c:a", "truehd", "-strict", "-2", "-f", "truehd"}, "truehd"},
      {"3ga", {"-c:a", "aac", "-f", "3gp"}, "aac"},
  };
  TempDir dir;
  fs::create_directories(dir / "phone");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-loglevel", "error", "-f",
                                     "lavfi",     "-i",    "sine=d=1:sample_rate=48000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back((dir / "phone" / (std::string("call.") + c.ext)).string());
    tf::test::run_ffmpeg(args);
  }
  // Musepack from Debian's own encoder, one stream under each of its extensions; Shorten and
  // MPEG-1 Layer I streams written here. TAK, ATRAC and PureVoice have no encoder in Debian:
  // their extensions are walked all the same.
  const std::optional<fs::path> mpcenc = tf::platform::find_program("mpcenc");
  ASSERT_TRUE(mpcenc) << "scripts/setup.sh installs musepack-tools";
  const fs::path wav = dir / "tone.wav", mpc = dir / "tone.mpc";
  tf::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1:sample_rate=44100", wav.string()});
  auto encoded =
      tf::platform::run_capture({*mpcenc, {"--silent", "--overwrite", wav.string(), mpc.string()}});
  ASSERT_TRUE(encoded && encoded->exit_code == 0) << (encoded ? encoded->err : encoded.error());
  const std::string musepack = tf::test::read_file(mpc);
  const struct {
    const char* ext;
    std::string bytes;
    const char* codec;
  } written[] = {
      {"mpc", musepack, "musepack8"},   {"mpp", musepack, "musepack8"},
      {"mp+", musepack, "musepack8"},   {"shn", shorten_silence(), "shorten"},
      {"mp1", layer1_silence(), "mp1"},
  };
  for (const auto& w : written)
    tf::test::write_file(dir / "phone" / (std::string("call.") + w.ext), w.bytes);
  Json recs = probe_files({(dir / "phone").string()});
  ASSERT_EQ(recs.size(), std::size(cases) + std::size(written));
  std::map<std::string, std::string> codecs;
  for (const Json& r : recs) {
    ASSERT_EQ(r["tracks"].size(), 1u) << r.dump();
    EXPECT_FALSE(r.contains("error")) << r.dump();
    codecs[tf::text::ascii_lower(r["ext"].get<std::string>())] = r["tracks"][0]["codec"];
  }
  for (const Case& c : cases) EXPECT_EQ(codecs[c.ext], c.codec) << c.ext;
  for (const auto& w : written) EXPECT_EQ(codecs[w.ext], w.codec) << w.ext;
}

#endif

TEST_F(ProbeRun, RelativeNamesThatLookLikeOptionsOrProtocolsAreFiles) {
  TempDir dir;
  std::vector<std::string> files = {"-i.mp3"};
#ifndef _WIN32  // a colon cannot be in a Windows file name
  files.push_back("concat:x.mp3");
#endif
  for (const std::string& name : files) tf::test::copy_media(Media::mp3_with_cover, dir / name);
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  Json recs = probe_files(files);
  fs::current_path(old);
  ASSERT_EQ(recs.size(), files.size());
  for (const Json& r : recs) {
    EXPECT_EQ(r["tracks"].size(), 1u) << r.dump();
    EXPECT_EQ(r["title"], "Covered");
  }
}

TEST_F(ProbeRun, IdsAreConsecutiveAndNeverRepeat) {
  TempDir dir;
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3"}) tf::test::write_file(dir / f, "");
  engine = (dir / "missing").string();
  Json first = probe_files({dir.path().string()});
  Json second = probe_files({dir.path().string()});
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  const auto base = first[0]["id"].get<std::uint64_t>();
  EXPECT_GE(base, 1u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i]["id"], base + i);
    EXPECT_EQ(second[i]["id"], base + 3 + i);
  }
}

TEST_F(ProbeRun, ProgressCountsEveryFileInListOrder) {
  TempDir dir;
  for (int i = 0; i < 2003; ++i) tf::test::write_file(dir / (std::to_string(i) + ".mp4"), "");
  engine = (dir / "missing").string();  // records without an engine: no waiting on one
  std::vector<tf::ProbeProgress> seen;
  const tf::EngineLocation location{engine, engine_folder.path()};
  Json recs = tf::probe_files({dir.path().string()}, location, slots, kept, tf::kProbeTimeLimit,
                              [&seen](const tf::ProbeProgress& p) { seen.push_back(p); });
  ASSERT_EQ(recs.size(), 2003u);  // no limit of a few thousand per add
  // Once when the files are known, then once per file read (a slow read may repeat a state).
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  ASSERT_EQ(seen.size(), 2004u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].done, i);
    EXPECT_EQ(seen[i].total, 2003u);
    EXPECT_FALSE(seen[i].walking);
    EXPECT_EQ(seen[i].left_out, 0u);
  }
}

TEST_F(ProbeRun, NoEngineOrAnEngineThatCannotStart) {
  TempDir dir;
  for (int i = 0; i < 2500; ++i) tf::test::write_file(dir / (std::to_string(i) + ".mp4"), "");
  {
    engine = (dir / "missing").string();
    Json recs = probe_files({dir.path().string()});
    ASSERT_EQ(recs.size(), 2500u);
    EXPECT_EQ(recs[0]["pending"], true);
    EXPECT_EQ(recs[0]["duration"], 0);
    EXPECT_EQ(recs[0]["tracks"], Json::array());
  }
  tf::test::write_file(dir / "not-executable", "");
  engine = (dir / "not-executable").string();
  Json rec = probe_files({(dir / "0.mp4").string()})[0];
  EXPECT_EQ(rec["error"], "Could not read this file.");
  EXPECT_FALSE(rec.contains("tracks"));
}

#ifndef _WIN32  // a shell script stands in for the engine; a FIFO; POSIX permissions and limits
TEST_F(ProbeRun, AtMostSixConsecutiveFilesAreProbedAtOnce) {
  TempDir dir;
  const fs::path log = dir / "log";
  // The first six files wait (boundedly) until all six have started, so a pool that runs
  // fewer at once shows as fewer than six running together. Early files take longer, so a
  // free-running pool would start later files too soon.
  engine = tf::test::write_script(
      dir / "engine",
      "n=$(basename \"$4\" .mp3)\n"
      "echo \"start $n\" >> '" +
          log.string() +
          "'\n"
          "i=0\n"
          "while [ \"$n\" -lt 6 ] && [ $i -lt 200 ] &&\n"
          "      [ \"$(grep -cx 'start [0-5]' '" +
          log.string() +
          "')\" -lt 6 ]; do sleep 0.05; i=$((i+1)); done\n"
          "[ \"$n\" -lt 3 ] && sleep 0.3\n"
          "echo \"end $n\" >> '" +
          log.string() +
          "'\n"
          "echo 'Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s' >&2\n");
  std::vector<std::string> paths;
  for (int i = 0; i < 14; ++i) {
    paths.push_back((dir / (std::to_string(i) + ".mp3")).string());
    tf::test::write_file(paths.back(), "");
  }
  Json recs = probe_files(paths);
  ASSERT_EQ(recs.size(), 14u);
  for (std::size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(recs[i]["name"], std::to_string(i) + ".mp3");

  std::vector<std::string> events;
  std::istringstream in(tf::test::read_file(log));
  for (std::string line; std::getline(in, line);) events.push_back(line);
  auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  int running = 0, most = 0;
  for (const auto& e : events) most = std::max(most, running += e.starts_with("start") ? 1 : -1);
  EXPECT_EQ(most, 6);
  for (int k = 0; k + 6 < 14; ++k)
    EXPECT_LT(at("end " + std::to_string(k)), at("start " + std::to_string(k + 6))) << k;
}

TEST_F(ProbeRun, AFileThatKeepsTheEngineWaitingIsStoppedAtTheTimeLimit) {
  // A playlist the engine opens by its content; its only part is a pipe that nobody writes
  // to, so opening it waits forever.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "part.wav").c_str(), 0600), 0);
  tf::test::write_file(dir / "a.mp4", "ffconcat version 1.0\nfile 'part.wav'\n");
  Json recs = probe_files({(dir / "a.mp4").string()}, 300ms);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["error"], "Reading this file took too long.");
  EXPECT_EQ(recs[0]["name"], "a.mp4");
}

TEST_F(ProbeRun, AReportPastTheCaptureLimitIsAnUnreadableFile) {
  // The report would end in a usable stream line, but only after more than is ever kept: the
  // file is not read from what came first.
  TempDir dir;
  engine = tf::test::write_script(
      dir / "engine", "yes 'Unknown packet, skipping.' | head -c " +
                          std::to_string(tf::platform::kCaptureLimit) +
                          " >&2\n"
                          "echo 'Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s' >&2\n");
  tf::test::write_file(dir / "a.mp3", "");
  Json rec = probe_files({(dir / "a.mp3").string()})[0];
  EXPECT_EQ(rec["error"], "Could not read this file.");
  EXPECT_FALSE(rec.contains("tracks"));
}

TEST_F(ProbeRun, AnUnreadableFileSaysSo) {
  if (!tf::test::body_runs_here()) return;
  TempDir dir;
  auto locked = tf::test::copy_media(Media::mp3_with_cover, dir / "locked.mp3");
  fs::permissions(locked, fs::perms::none);
  Json rec = probe_files({locked.string()})[0];
  EXPECT_EQ(rec["error"], "Can't read this file (permission denied).");
  EXPECT_EQ(rec["size"], fs::file_size(locked));
}

TEST_F(ProbeRun, EveryFileIsAnsweredWhenNoThreadOrProcessCanBeMade) {
  if (!tf::test::body_runs_here()) return;
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i)
    paths.push_back(
        tf::test::copy_media(Media::mp3_with_cover, dir / (std::to_string(i) + ".mp3")).string());
  // This user may now have no more processes or threads than it has: none can be made. Only
  // the soft limit, so that it can be put back for the leak checker's thread at exit.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &old), 0);
  rlimit none{1, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  tf::TaskTracker tasks;
  const bool spawned = tasks.spawn([] {});
  Json recs = probe_files(paths);
  ::setrlimit(RLIMIT_NPROC, &old);
  EXPECT_FALSE(spawned);
  ASSERT_EQ(recs.size(), 20u);
  for (const Json& r : recs) EXPECT_EQ(r["error"], "Could not read this file.") << r.dump();
}

// A name from the command line, a drop or the file dialog reaches the page as text; that text
// must lead the probe back to the file, also when two names share it.
TEST_F(ProbeRun, AHandedInNameThatIsNotUtf8IsFoundByItsText) {
  TempDir dir;
  const std::string e_acute = (dir.path() / "caf\xe9.mp3").native();
  const std::string e_grave = (dir.path() / "caf\xe8.mp3").native();
  tf::test::copy_media(Media::mp3_with_cover, e_acute);
  tf::test::copy_media(Media::mp3_with_cover, e_grave);
  const std::string shown = kept.hand_in(e_acute);
  EXPECT_EQ(shown, (dir.path() / "caf\xef\xbf\xbd.mp3").native());
  EXPECT_EQ(kept.hand_in(e_grave), shown);
  Json recs = probe_files({shown, shown});
  ASSERT_EQ(recs.size(), 2u);
  const std::vector<std::string> real = {e_acute, e_grave};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(recs[i]["path"], shown);
    EXPECT_EQ(recs[i]["tracks"].size(), 1u) << recs[i].dump();
    EXPECT_EQ(kept.real_path(recs[i]["id"].get<std::uint64_t>(), shown), real[i]);
  }
}

TEST_F(ProbeRun, ANameThatIsNotUtf8IsShownWithReplacementAndKeptForConversion) {
  TempDir dir;
  const std::string bytes = (dir.path() / "caf\xe9.mp3").native();
  tf::test::copy_media(Media::mp3_with_cover, bytes);
  tf::test::copy_media(Media::mp3_with_cover, dir / "plain.mp3");
  Json recs = probe_files({dir.path().string()});
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["name"].get<std::string>(), "caf\xef\xbf\xbd.mp3");
  EXPECT_EQ(recs[0]["tracks"].size(), 1u);
  const auto id = recs[0]["id"].get<std::uint64_t>();
  EXPECT_EQ(kept.real_path(id, recs[0]["path"]), bytes);
  EXPECT_EQ(kept.real_path(id, "/some/other/path"), "/some/other/path");
  EXPECT_EQ(kept.size(), 1u);  // names that are valid UTF-8 need nothing kept
}

TEST_F(ProbeRun, TheFolderAFileCameInThroughIsKeptAsBytes) {
  TempDir dir;
  const std::string album = (dir.path() / "Lib" / "\xc0lbum").native();
  fs::create_directories(album);
  const std::string bytes = album + "/caf\xe9.mp3";
  tf::test::copy_media(Media::mp3_with_cover, bytes);
  const fs::path single = tf::test::copy_media(Media::mp3_with_cover, dir / "single.mp3");
  Json recs = probe_files({single.string(), (dir / "Lib").string()});
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["folder"], "");
  EXPECT_EQ(recs[1]["folder"], "Lib/\xef\xbf\xbdlbum");
  const auto id = recs[1]["id"].get<std::uint64_t>();
  EXPECT_EQ(kept.folder_of(id, bytes), "Lib/\xc0lbum");
  // Only for the file it was kept for.
  EXPECT_EQ(kept.folder_of(id, single.string()), "");
  EXPECT_EQ(kept.folder_of(recs[0]["id"].get<std::uint64_t>(), single.string()), "");
}

#endif

TEST(FilePaths, HandedInNamesAreFoundByTheirTextWithinTheBound) {
  tf::FilePaths kept(10);
  EXPECT_EQ(kept.hand_in("ok.mp3"), "ok.mp3");  // valid UTF-8: its own text, nothing kept
  EXPECT_EQ(kept.handed_in("ok.mp3"), std::vector<std::string>{});
  EXPECT_EQ(kept.hand_in("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(kept.hand_in("a\xfe"), "a\xef\xbf\xbd");
  EXPECT_EQ(kept.hand_in("a\xff"), "a\xef\xbf\xbd");  // handed in again: kept once
  EXPECT_EQ(kept.handed_in("a\xef\xbf\xbd"), (std::vector<std::string>{"a\xff", "a\xfe"}));
  kept.hand_in("bcdefgh\xff");  // 8 bytes more than the bound holds: the oldest go
  EXPECT_EQ(kept.handed_in("a\xef\xbf\xbd"), std::vector<std::string>{"a\xfe"});
  EXPECT_EQ(kept.handed_in("bcdefgh\xef\xbf\xbd"), std::vector<std::string>{"bcdefgh\xff"});
}

TEST(FilePaths, KeptFoldersStayWithinTheBound) {
  tf::FilePaths kept(10);
  kept.remember_folder(1, "/a/x", "a");  // 5 bytes
  kept.remember_folder(2, "/b", "");     // a file given itself: nothing kept
  kept.remember_folder(3, "/c/y", "c");  // 10 bytes
  EXPECT_EQ(kept.folder_of(1, "/a/x"), "a");
  kept.remember_folder(4, "/d/z", "d");  // 15 bytes: the oldest goes
  EXPECT_EQ(kept.folder_of(1, "/a/x"), "");
  EXPECT_EQ(kept.folder_of(3, "/c/y"), "c");
  EXPECT_EQ(kept.folder_of(4, "/d/z"), "d");
}

TEST(FilePaths, KeepsTheNewestWithinItsByteBound) {
  tf::FilePaths kept(10);
  kept.remember(1, "ab\xff");
  kept.remember(2, "cd\xff");
  kept.remember(3, "ef\xff");
  kept.remember(4, "ok");  // valid UTF-8: nothing to keep
  EXPECT_EQ(kept.size(), 3u);
  kept.remember(5, "gh\xff");  // 12 bytes: the oldest goes
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.real_path(1, "ab\xef\xbf\xbd"), "ab\xef\xbf\xbd");
  EXPECT_EQ(kept.real_path(5, "gh\xef\xbf\xbd"), "gh\xff");
}

}  // namespace

// Chapter marks are read with their titles, and a chapter's title is never taken for the
// file's own (a file without a title of its own keeps none).
TEST(ProbeReport, ChaptersAndTheirTitles) {
  const std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'book.m4b':\n"
      "  Metadata:\n"
      "    major_brand     : M4A \n"
      "  Duration: 00:00:06.00, start: 0.000000, bitrate: 72 kb/s\n"
      "  Chapters:\n"
      "    Chapter #0:0: start 0.000000, end 2.500000\n"
      "      Metadata:\n"
      "        title           : Intro \xc3\xa9t\xc3\xa9\n"
      "    Chapter #0:1: start 2.500000, end 6.000000\n"
      "    Chapter #0:2: start 6.000000, end x\n"
      "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 "
      "kb/s (default)\n"
      "    Metadata:\n"
      "      title           : Sound\n";
  tf::ProbeReport r = tf::parse_report(report);
  ASSERT_EQ(r.chapters.size(), 2u);
  EXPECT_DOUBLE_EQ(r.chapters[0].start, 0);
  EXPECT_DOUBLE_EQ(r.chapters[0].end, 2.5);
  EXPECT_EQ(r.chapters[0].title, "Intro \xc3\xa9t\xc3\xa9");
  EXPECT_DOUBLE_EQ(r.chapters[1].start, 2.5);
  EXPECT_EQ(r.chapters[1].title, "");
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(r.tracks.size(), 1u);
}

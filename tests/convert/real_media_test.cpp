// Sound as real files hold it, made by the engine (a DSD file by a small writer here, as the
// engine writes none): rates and channels an encoder refuses, layouts it does not know, tags
// on the stream, covers, and files it cannot read. Each case says what the row shows.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "convert/job.h"
#include "engine/location.h"
#include "platform/process.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::Media;

namespace {

// A one-bit (DSD64) mono DSF file of `seconds` of a 1 kHz tone, by a first-order sigma-delta
// modulator: the container is a few fixed chunks and blocks of 4096 bytes, least significant
// bit first.
void write_dsf(const fs::path& to, double seconds) {
  constexpr std::uint32_t kRate = 2822400, kBlock = 4096;
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(seconds * kRate / 8) + kBlock - 1) / kBlock * kBlock;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out += "DSD ";
  u64(28);
  u64(28 + 52 + 12 + bytes);
  u64(0);
  out += "fmt ";
  u64(52);
  u32(1);  // version
  u32(0);  // raw DSD
  u32(1);  // mono
  u32(1);  // channels
  u32(kRate);
  u32(1);  // bits per sample: least significant first
  u64(bytes * 8);
  u32(kBlock);
  u32(0);
  out += "data";
  u64(12 + bytes);
  double integral = 0, last = 0;
  for (std::uint64_t i = 0; i < bytes; ++i) {
    unsigned char byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const double t = static_cast<double>(i * 8 + bit) / kRate;
      integral += 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) - last;
      last = integral >= 0 ? 1 : -1;
      if (last > 0) byte |= static_cast<unsigned char>(1 << bit);
    }
    out += static_cast<char>(byte);
  }
  std::ofstream(to, std::ios::binary) << out;
}

class RealMedia : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  // A second or so of a tone in `ext`, made with these engine arguments after the source.
  fs::path make(const std::string& name, const std::string& source,
                const std::vector<std::string>& args) {
    const fs::path p = root / "in" / name;
    fs::create_directories(p.parent_path());
    std::vector<std::string> a = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", source};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(p.string());
    tf::test::run_ffmpeg(a);
    return p;
  }

  tf::Result<tf::JobResult> run(const fs::path& source, const char* format,
                                std::uint32_t bitrate = 0, std::uint32_t rate = 0) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format(format);
    o.bitrate = bitrate;
    o.sample_rate = rate;
    tf::platform::CancelFlag flag;
    return tf::convert_one({1, source.string(), 0, 1.0}, o, flag,
                           {.events = channel,
                            .engine = engine,
                            .output_names = names,
                            .history = history,
                            .work_folder = root / "covers"});
  }

  tf::test::TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
};

const std::string kTone = "sine=f=440:d=1";
std::string tone(int rate, const char* layout) {
  return "sine=f=440:d=1:r=" + std::to_string(rate) + ",aformat=channel_layouts=" + layout;
}

// What the encoder refuses is made fit, and the row says so when the chosen quality changed.
TEST_F(RealMedia, EverySourceConvertsIntoEveryEncoderThatCanTakeIt) {
  write_dsf(root / "tone.dsf", 0.3);
  // Ten channels of raw samples: nothing names a layout for them.
  std::string merge = "asplit=10";
  for (int i = 0; i < 10; ++i) merge += "[a" + std::to_string(i) + "]";
  merge += ";";
  for (int i = 0; i < 10; ++i) merge += "[a" + std::to_string(i) + "]";
  merge += "amerge=inputs=10";
  const fs::path raw = make("ten.pcm", kTone, {"-filter_complex", merge, "-f", "s16le"});
  const fs::path no_layout = root / "in" / "ten.wav";
  tf::test::run_ffmpeg({"-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "10", "-i",
                        raw.string(), no_layout.string()});
  struct Case {
    const char* what;
    fs::path source;
    const char* format;
    std::uint32_t bitrate, rate;
    int out_rate, out_channels;  // 0: not checked
    std::string note;            // what the row says beside "done"
  } cases[] = {
      {"8 kHz mono into OGG at 192", make("tel.wav", tone(8000, "mono"), {}), "ogg", 192, 0, 8000,
       1,
       "This format takes at most 42 kb/s for this file's sound, so it was converted at 42 kb/s "
       "instead of 192 kb/s."},
      {"22.05 kHz mono into OGG at 192", make("game.wav", tone(22050, "mono"), {}), "ogg", 192, 0,
       22050, 1,
       "This format takes at most 90 kb/s for this file's sound, so it was converted at 90 kb/s "
       "instead of 192 kb/s."},
      {"8 kHz mono into MP2 at 256", root / "in" / "tel.wav", "mp2", 256, 0, 16000, 1,
       "This format takes at most 160 kb/s for this file's sound, so it was converted at 160 "
       "kb/s instead of 256 kb/s."},
      {"96 kHz into OGG", make("hi.flac", tone(96000, "stereo"), {}), "ogg", 192, 0, 48000, 2, ""},
      {"192 kHz into WMA", make("hi192.wav", tone(192000, "stereo"), {}), "wma", 128, 0, 48000, 2,
       ""},
      {"96 kHz chosen for OGG", root / "in" / "game.wav", "ogg", 64, 96000, 48000, 1,
       "This format can't hold 96000 Hz, so it was converted at 48000 Hz."},
      {"7.1 into OGG at 64", make("71.wav", tone(48000, "7.1"), {}), "ogg", 64, 0, 48000, 8,
       "This format takes at least 256 kb/s for this file's sound, so it was converted at 256 "
       "kb/s instead of 64 kb/s."},
      {"7.1 into WMA", root / "in" / "71.wav", "wma", 128, 0, 48000, 2, ""},
      {"5.1(side) into Opus", make("51side.wav", tone(48000, "5.1(side)"), {}), "opus", 128, 0,
       48000, 6, ""},
      {"4.0 into Opus", make("40.wav", tone(48000, "4.0"), {}), "opus", 128, 0, 48000, 4, ""},
      {"5.0(side) into Opus", make("50.wav", tone(48000, "5.0(side)"), {}), "opus", 128, 0, 48000,
       5, ""},
      {"ten channels without a layout into M4A", no_layout, "m4a", 192, 0, 0, 2, ""},
      {"DSD into FLAC", root / "tone.dsf", "flac", 0, 0, 88200, 1, ""},
      {"DSD into OGG", root / "tone.dsf", "ogg", 192, 0, 44100, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.source, c.format, c.bitrate, c.rate);
    ASSERT_TRUE(r) << r.error() << "\n" << r.details();
    EXPECT_EQ(r->note, c.note);
    const tf::test::FileFacts facts = tf::test::inspect(r->out);
    ASSERT_FALSE(facts.streams.empty());
    if (c.out_rate != 0) {
      EXPECT_EQ(facts.streams[0].sample_rate, c.out_rate);
    }
    EXPECT_EQ(facts.streams[0].channels, c.out_channels);
    EXPECT_GT(facts.duration, 0.2);
  }
}

// Ogg, Opus and Speex keep their tags on the stream; they reach every format that keeps tags,
// and an Ogg cover no longer takes them away.
TEST_F(RealMedia, TagsOnTheStreamAndBesideACoverAreKept) {
  const std::vector<std::string> tags = {"-metadata", "title=Stream Title",
                                         "-metadata", "artist=Stream Artist",
                                         "-metadata", "date=2018-10-27"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), tags.begin(), tags.end());
    return args;
  };
  const fs::path vorbis = make("v.ogg", kTone, with({"-c:a", "libvorbis"}));
  const fs::path opus = make("o.opus", kTone, with({"-c:a", "libopus"}));
  const fs::path speex = make("s.spx", "sine=f=440:d=1:r=16000", with({"-c:a", "libspeex"}));
  const fs::path gif = root / "in" / "gif.mp3";
  tf::test::run_ffmpeg({"-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        kTone,
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=s=32x32:d=1",
                        "-map",
                        "0:a",
                        "-map",
                        "1:v",
                        "-frames:v",
                        "1",
                        "-c:v",
                        "gif",
                        "-disposition:v",
                        "attached_pic",
                        "-metadata",
                        "title=Gif Cover",
                        "-id3v2_version",
                        "3",
                        gif.string()});
  // An Ogg with a cover (as a picture comment) and tags: Tonefold's own Ogg output.
  const fs::path covered = tf::test::copy_media(Media::mp3_with_cover, root / "in" / "c.mp3");
  auto ogg = run(covered, "ogg", 128);
  ASSERT_TRUE(ogg) << ogg.error();
  struct Case {
    const char* what;
    fs::path source;
    const char* format;
    std::string title, date;
    const char* cover;  // the codec of the output's picture, "" for none
  } cases[] = {
      {"Vorbis into MP3, its full date", vorbis, "mp3", "Stream Title", "2018-10-27", ""},
      {"Opus into M4A", opus, "m4a", "Stream Title", "2018-10-27", ""},
      {"Speex into FLAC", speex, "flac", "Stream Title", "2018-10-27", ""},
      {"Ogg with a cover into Opus", ogg->out, "opus", "Covered", "", "png"},
      {"Ogg with a cover into OGG", ogg->out, "ogg", "Covered", "", "png"},
      {"a GIF cover into MP3", gif, "mp3", "Gif Cover", "", "gif"},
      {"a GIF cover into M4A", gif, "m4a", "Gif Cover", "", "png"},
      {"a GIF cover into FLAC", gif, "flac", "Gif Cover", "", "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.source, c.format, c.format == std::string("flac") ? 0 : 128);
    ASSERT_TRUE(r) << r.error() << "\n" << r.details();
    const tf::test::FileFacts facts = tf::test::inspect(r->out);
    EXPECT_EQ(facts.title, c.title);
    if (!c.date.empty()) {
      EXPECT_EQ(facts.date, c.date);
    }
    std::string picture;
    for (const auto& s : facts.streams)
      if (s.type == "video") picture = s.codec;
    EXPECT_EQ(picture, c.cover);
  }
}

// Files the engine cannot read, or reads only in part, end with a true sentence; the engine's
// own lines are in the details.
TEST_F(RealMedia, FilesTheEngineCannotReadSayWhy) {
  const fs::path noise = tf::test::copy_media(Media::damaged, root / "in" / "noise.mp4");
  const fs::path cut =
      tf::test::cut_in_half(tf::test::media(Media::video_with_sound), root / "in" / "cut.mp4");
  tf::test::write_file(root / "in" / "empty.opus", "");
  struct Case {
    const char* what;
    fs::path source;
    std::string message;
  } cases[] = {
      {"random bytes", noise, "This file can't be read (damaged or not a media file)."},
      {"an MP4 cut before its index", cut,
       "This file can't be read (damaged or not a media file)."},
      {"an empty file", root / "in" / "empty.opus",
       "This file can't be read (damaged or not a media file)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.source, "mp3", 192);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(r.details().empty());
    EXPECT_EQ(r.details().find("[info]"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

}  // namespace

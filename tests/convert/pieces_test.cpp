// The pure pieces of a conversion: stems, argument lists, error messages, the progress
// reader, batch options and the choice of a free output name.

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "convert/batch.h"
#include "convert/engine_log.h"
#include "convert/job.h"
#include "convert/progress.h"
#include "events/events.h"
#include "platform/process.h"
#include "support/event_log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::TempDir;

namespace {

// The result of find_format is dereferenced unchecked, so pass only ids it knows. A reference
// comes back because callers store its address in JobOptions::format, which a local copy would
// leave dangling.
const tf::OutputFormat& fmt(const char* id) {
  return *tf::find_format(id);
}

TEST(OutputStem, CleansAndShortensTheSourceName) {
  // The limit for plain letters counts characters: 200 of them are cut to these 180.
  const std::string e180(180, 'e');
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  // Each forbidden or control character becomes one underscore, while spaces and dots at the ends
  // are trimmed. "....mp4" has the stem "...", which trims to nothing, so it falls back to
  // "audio", as does a path with no file name.
  struct Case {
    std::string source;
    std::string stem;
  } cases[] = {
      {"/m/clip.final..mp4", "clip.final"},
      {"/m/a<b>c:d\"e|f?g*h\\i.mp4", "a_b_c_d_e_f_g_h_i"},
      {"/m/tab\there\x01.mkv", "tab_here_"},
      {"/m/  Grüße aus Köln  .mp4", "Grüße aus Köln"},
      {"/m/....mp4", "audio"},
      {"/m/ . .mp4", "audio"},
      {"/m/", "audio"},
      {"/m/" + std::string(200, 'e') + ".mp4", e180},  // 180 characters
      {"talk", "talk"},
  };
  for (const Case& c : cases) EXPECT_EQ(tf::output_stem(c.source, "mp3"), c.stem) << c.source;

  // 180 two-byte characters would not fit in 255 bytes with " (9999).mp3": cut to fit, on a
  // character boundary.
  std::string stem = tf::output_stem("/m/" + accented + ".mp4", "mp3");
  // The longest suffix, " (9999).mp3", takes 11 bytes, which leaves 255 - 11 = 244, or 122 whole
  // two-byte characters.
  EXPECT_EQ(stem.size(), 244u);
  EXPECT_EQ(stem, accented.substr(0, 244));
  std::string three_byte;
  for (int i = 0; i < 100; ++i) three_byte += "日";
  // With ".flac" the suffix takes 12 bytes and leaves 243. The leading "a" puts that limit inside
  // a character: 1 + 80 * 3 = 241 fits and 244 does not. Without the "a", 243 would itself be a
  // boundary and the check would prove nothing.
  stem = tf::output_stem("/m/a" + three_byte + ".mkv", "flac");
  EXPECT_LE(stem.size() + std::string(" (9999).flac").size(), 255u);
  EXPECT_EQ((stem.size() - 1) % 3, 0u);  // whole characters only
}

// The 20 skipped below is the number of arguments up to and including "-c:a". Adding or removing
// an argument in that head means changing it together with the indexes 13, 17 and 18 used in the
// test below.
std::vector<std::string> args_for(const char* id, std::uint32_t bitrate, std::uint32_t rate,
                                  std::uint32_t channels, bool tags, std::uint64_t track = 0) {
  tf::JobOptions o;
  o.format = &fmt(id);
  o.bitrate = bitrate;
  o.sample_rate = rate;
  o.channels = channels;
  o.keep_tags = tags;
  tf::Item item{1, "/in.mp4", track, 10};
  auto all = tf::engine_args(item, o, "/in.mp4", "/out");
  // Everything after "-c:a"; the fixed head is checked once below.
  return {all.begin() + 20, all.end()};
}

TEST(EngineArgs, FollowTheFormatAndTheQualitySettings) {
  tf::JobOptions o;
  o.format = &fmt("mp3");
  o.bitrate = 192;
  // The whole list is compared once, so the shorter checks can start at the codec. The input path
  // is the one passed separately, not the item's "x", and a path with a space stays one argument
  // without quotes.
  EXPECT_EQ(tf::engine_args({1, "x", 0, 0}, o, "/src/-a b.mp4", "/out/a b.mp3"),
            (std::vector<std::string>{"-hide_banner",
                                      "-nostdin",
                                      "-y",
                                      "-loglevel",
                                      "level+verbose",
                                      "-nostats",
                                      "-progress",
                                      "pipe:1",
                                      "-stats_period",
                                      "0.5",
                                      "-i",
                                      "/src/-a b.mp4",
                                      "-map",
                                      "0:a:0",
                                      "-vn",
                                      "-sn",
                                      "-dn",
                                      "-map_metadata",
                                      "0",
                                      "-c:a",
                                      "libmp3lame",
                                      "-b:a",
                                      "192k",
                                      "-id3v2_version",
                                      "3",
                                      "/out/a b.mp3"}));
  using V = std::vector<std::string>;
  // A rate or channel count that is set is passed on, and a bitrate of 0 adds no "-b:a".
  EXPECT_EQ(args_for("flac", 0, 48000, 2, true),
            (V{"flac", "-ar", "48000", "-ac", "2", "-compression_level", "5", "/out"}));
  // AMR overrides what was asked for: 44100 Hz stereo becomes 8000 Hz mono at a fixed 12.2k.
  EXPECT_EQ(args_for("amr", 0, 44100, 2, true),
            (V{"libopencore_amrnb", "-ar", "8000", "-ac", "1", "-b:a", "12.2k", "/out"}));
  // A copied stream is not encoded again, so bitrate, rate and channels are all dropped.
  EXPECT_EQ(args_for("mka", 192, 44100, 2, true), (V{"copy", "/out"}));
  // A rate of 0 leaves "-ar" out, so the source's rate is not overridden, while the channel count
  // still applies.
  EXPECT_EQ(args_for("m4a", 256, 0, 1, true),
            (V{"aac", "-b:a", "256k", "-ac", "1", "-movflags", "+faststart", "/out"}));
  EXPECT_EQ(args_for("dts", 1536, 0, 0, true),
            (V{"dca", "-b:a", "1536k", "-strict", "-2", "/out"}));
  // Past 4 GiB a WAV is written as RF64 (a RIFF header's sizes would overflow).
  EXPECT_EQ(args_for("wav", 0, 0, 0, true), (V{"pcm_s16le", "-rf64", "auto", "/out"}));
  // Only the folder and the format are given here, so the other options keep their defaults. The
  // track number goes into the map unchanged: 3 gives "0:a:3".
  auto no_tags = tf::engine_args({1, "x", 3, 0}, {std::nullopt, &fmt("wav")}, "/i", "/o");
  EXPECT_EQ(no_tags[13], "0:a:3");
  EXPECT_EQ(no_tags[17], "-map_metadata");
  EXPECT_EQ(no_tags[18], "0");  // JobOptions keeps tags unless told otherwise
  tf::JobOptions off{std::nullopt, &fmt("wav")};
  off.keep_tags = false;
  // For "-map_metadata", -1 tells ffmpeg to copy no tags from any input.
  EXPECT_EQ(tf::engine_args({1, "x", 0, 0}, off, "/i", "/o")[18], "-1");
}

// The order of the rules matters: the first row holds both a permission error and a full disk, and
// permission wins. When no rule matches, the last line that is not blank is quoted, without its
// surrounding spaces or carriage return.
TEST(EngineFailure, FirstMatchingRuleGivesTheMessage) {
  // The codec is part of the rule: the same header error means "can't be kept as-is" for "copy"
  // but is quoted as it stands for "aac".
  struct Case {
    const char* err;
    const char* codec;
    std::string message;
  } cases[] = {
      {"/o/x.mp3: Permission denied\nNo space left\n", "libmp3lame",
       "Can't write to the output folder (permission denied)."},
      {"av_interleaved_write_frame(): No space left on device\n", "flac", "The disk is full."},
      {"[matroska] codec not currently supported in container\n", "copy",
       "This sound can't be kept as-is; pick another format."},
      {"Could not write header for output file #0\n", "copy",
       "This sound can't be kept as-is; pick another format."},
      {"Could not write header for output file #0\n", "aac",
       "The conversion failed: Could not write header for output file #0"},
      {"Stream map '0:a:3' matches no streams.\n", "aac", "This file has no sound to convert."},
      {"first\n  last line  \r\n \n\n", "aac", "The conversion failed: last line"},
      {"", "aac", "The conversion failed."},
      {" \n\t\n", "aac", "The conversion failed."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tf::engine_failure_message(c.err, c.codec), c.message) << c.err;
  // The cut to 160 characters applies to the quoted line alone, not to the words before it.
  std::string long_line(200, 'x');
  EXPECT_EQ(tf::engine_failure_message(long_line, "aac"),
            "The conversion failed: " + std::string(160, 'x'));
}

TEST(ProgressReader, ALineTooLongForProgressIsSkippedWhole) {
  // A progress key whose line runs on far past any real one (split across pieces) is never
  // gathered, so it never counts; the lines after it are read as before.
  auto events = std::make_shared<tf::test::EventLog>();
  const tf::EventChannel channel{events};
  // The 10 is the length in seconds that percentages are measured against.
  const tf::Item item{1, "x", 0, 10};
  tf::ProgressReader reader(item, channel);
  // Had this line counted, it would have reported 5 s of 10 s, or 50 percent. The padding then
  // adds 1 MiB to the same line.
  reader.feed("out_time_us=5000000");
  const std::string padding(64 * 1024, ' ');
  for (int i = 0; i < 16; ++i) reader.feed(padding);
  // The first line end closes the overlong line. The time is split between two pieces and must be
  // joined to 2000000, which is 2 s of 10 s, or 20 percent.
  reader.feed("\nspeed=2x\nout_time_us=2");
  reader.feed("000000\n");
  const std::vector<tf::Json> progress = events->of("progress");
  // This must stop the test on failure, since the next lines index the first event.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_DOUBLE_EQ(progress[0]["pct"].get<double>(), 20);
  EXPECT_EQ(progress[0]["speed"], "2x");
}

// The engine's error stream, its lines marked by level: what describes the source and what
// makes a failure's message, whatever the pieces it arrives in.
TEST(EngineLog, SplitsTheDescriptionFromTheErrors) {
  // The level mark is removed but the context before it stays. Warnings and information go to the
  // description, so a warning after an error does not replace it as the message; lines from an
  // engine that marks nothing count as errors.
  struct Case {
    const char* what;
    std::string stream;
    const char* message;    // from the error text
    const char* described;  // a line the description holds ("" for none)
  } cases[] = {
      {"a map that matches nothing (a fatal message of two lines)",
       "[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
       "[info]   Duration: 00:00:20.00, start: 0.000000, bitrate: 223 kb/s\n"
       "[fatal] Stream map '0:a:3' matches no streams.\n"
       "To ignore this, add a trailing '?' to the map.\n",
       "This file has no sound to convert.", "  Duration: 00:00:20.00, start: 0.000000"},
      {"an error with its context, then warnings after it",
       "[mp3 @ 0x55] [warning] Estimating duration from bitrate, this may be inaccurate\n"
       "[mp3float @ 0x5609] [error] Header missing\n"
       "[libmp3lame @ 0x56] [warning] Trying to remove 1152 samples, but the queue is empty\n",
       "The conversion failed: [mp3float @ 0x5609] Header missing",
       "[mp3 @ 0x55] Estimating duration from bitrate, this may be inaccurate"},
      {"a context inside a context",
       "[in#0 @ 0x1] [AVIOContext @ 0x2] [error] Statistics: 0 bytes read\r\n",
       "The conversion failed: [in#0 @ 0x1] [AVIOContext @ 0x2] Statistics: 0 bytes read", ""},
      {"an engine that marks nothing", "/o/a.mp3: Permission denied\n",
       "Can't write to the output folder (permission denied).", ""},
      {"success: only information", "[info] size=     471kB time=00:00:20.03\n",
       "The conversion failed.", "size=     471kB time=00:00:20.03"},
      {"a last line without its line end", "[error] Conversion failed!",
       "The conversion failed: Conversion failed!", ""},
  };
  for (const Case& c : cases) {
    // Each stream is fed whole, byte by byte and in sevens, so marks and line ends also arrive
    // split between pieces.
    for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
      tf::EngineLog log;
      for (std::size_t at = 0; at < c.stream.size(); at += piece)
        log.feed(std::string_view(c.stream).substr(at, piece));
      // The last row has no line end to complete its line, so the log is told that the stream is
      // over before its texts are read.
      log.finish();
      EXPECT_EQ(tf::engine_failure_message(log.errors(), "aac"), c.message) << c.what << piece;
      // An empty string is found in any text, so rows with "" check nothing here.
      EXPECT_NE(log.description().find(c.described), std::string::npos) << c.what << piece;
      EXPECT_EQ(log.description().find("[info]"), std::string::npos) << c.what;
    }
  }
}

TEST(EngineLog, KeepsBoundedTextOfAnEngineThatNeverStops) {
  tf::EngineLog log;
  const std::string first = "[error] the first error\n";
  log.feed(first);
  // This is about 8 MB of errors, and the next loop adds about as much information, so neither
  // text can be kept whole.
  for (int i = 0; i < 200000; ++i) log.feed("[error] Error while decoding stream #0:0\n");
  for (int i = 0; i < 2000; ++i) log.feed("[info] " + std::string(4096, 'i') + "\n");
  log.feed("[error] No space left on device\n");
  log.finish();
  const std::string errors = log.errors();
  // Both ends of the error text must survive while the middle may go: the start holds the first
  // error, and the end holds the line that decides the message.
  EXPECT_LE(errors.size(), 2 * tf::EngineLog::kErrorPart + 4096);
  EXPECT_TRUE(errors.starts_with("the first error\n"));
  EXPECT_EQ(tf::engine_failure_message(errors, "flac"), "The disk is full.");
  EXPECT_LE(log.description().size(), tf::platform::kCaptureLimit);
}

TEST(BatchOptions, FixedFromTheSettings) {
  struct Case {
    const char* format;
    std::uint32_t stored;
    std::uint32_t used;
  } rates[] = {{"mp3", 200, 192}, {"mp3", 224, 192}, {"mp3", 1000, 320}, {"mp3", 0, 64},
               {"mp3", 256, 256}, {"flac", 192, 0},  {"dts", 1152, 768}};
  // A tie goes to the lower bitrate: 224 is 32 away from both 192 and 256 and gives 192. Values
  // outside the range go to its nearest end, and a format without bitrates gives 0.
  for (const Case& c : rates)
    EXPECT_EQ(tf::nearest_bitrate(fmt(c.format), c.stored), c.used) << c.format << c.stored;

  tf::Settings s = tf::Settings::defaults("/home/u/Music/Tonefold");
  s.folder = "   ";
  // The number of parallel jobs is held between 1 and 8: 0 becomes 1 here, and 12 becomes 8 below.
  s.parallel = 0;
  auto o = tf::job_options(s);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->folder);  // blank folder: next to each source
  EXPECT_EQ(o->parallel, 1u);
  s.folder = "/music";
  s.parallel = 12;
  o = tf::job_options(s);
  EXPECT_EQ(o->folder, fs::path("/music"));
  EXPECT_EQ(o->parallel, 8u);
  // The folder is still "/music" here, but this save mode overrides it.
  s.save_mode = "same";
  EXPECT_FALSE(tf::job_options(s)->folder);
  // Format ids are case-sensitive, and an unknown one is an error instead of a fallback to some
  // default.
  s.format = "MP3";
  auto bad = tf::job_options(s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown output format.");
}

TEST(OutputName, SkipsTakenAndReservedNamesAndTheSource) {
  TempDir dir;
  tf::OutputNames names;
  tf::test::write_file(dir / "x.mp3", "");
  tf::test::write_file(dir / "x (1).mp3", "");
  {
    // The plain name and "(1)" are on disk, so the search reaches "(2)". That reservation lasts as
    // long as its object, which is why the second call, made while the first is alive, gets "(3)".
    auto a = names.reserve(dir.path(), "x", "mp3", dir / "x.mp4");
    EXPECT_EQ(a.path(), dir / "x (2).mp3");
    EXPECT_TRUE(fs::exists(a.path()));  // held on disk too, against other programs
    auto b = names.reserve(dir.path(), "x", "mp3", dir / "x.mkv");
    EXPECT_EQ(b.path(), dir / "x (3).mp3");
    // The files go while both reservations are still held; the closing brace then releases the
    // names. Both must happen before "(2)" can be given out again.
    fs::remove(a.path());
    fs::remove(b.path());
  }
  // Released names are free again once nothing is on disk there.
  EXPECT_EQ(names.reserve(dir.path(), "x", "mp3", dir / "a").path(), dir / "x (2).mp3");

  // Linux names are case-sensitive: Song.MP3 is not Song.mp3, so that name is free...
  tf::test::write_file(dir / "Song.MP3", "");
  EXPECT_EQ(names.reserve(dir.path(), "Song", "mp3", dir / "Song.MP3").path(), dir / "Song.mp3");
  // ...but the source itself is never chosen, even when it is not there at the moment.
  EXPECT_EQ(names.reserve(dir.path(), "gone", "mp3", dir / "gone.mp3").path(),
            dir / "gone (1).mp3");
}

// Permissions do not bind root, so as root the check runs in a child that has become the
// unprivileged user "nobody" (65534) first; its exit code tells the outcome.
TEST(OutputName, UnwritableFolderStillGivesTheFirstName) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // reachable and writable for the child
  // The statement runs in a child process, so giving up root does not affect the other tests.
  // Groups are dropped before the user, because after setuid the process may no longer change
  // them. Leaving through _Exit runs no destructors, so the child does not delete the parent's
  // folder.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          std::fprintf(stderr, "could not become an unprivileged user\n");
          std::_Exit(2);
        }
        fs::create_directory(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        std::error_code ec;
        fs::create_directory(dir / "ro/probe", ec);
        if (!ec) {
          // The probe proves that the folder really refuses new entries; otherwise the check below
          // could pass without testing anything.
          std::fprintf(stderr, "the folder is writable after all\n");
          std::_Exit(3);
        }
        tf::OutputNames names;
        auto n = names.reserve(dir / "ro", "x", "mp3", dir / "x.mp4");
        // The engine then reports "permission denied".
        if (n.path() != dir / "ro/x.mp3") {
          // A name that can't be created must not be taken for one in use, or the search would
          // move on to "x (1).mp3" and beyond.
          std::fprintf(stderr, "got %s\n", n.path().c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

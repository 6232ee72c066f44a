// One conversion job against the real engine (and small fake engines for the faults a real
// file cannot show): every offered format, tracks, names, progress, cancellation, errors.

#include "convert/job.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "engine/location.h"
#include "platform/process.h"
#include "storage/history.h"
#include "support/event_log.h"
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

// Jobs run by one test share this fixture's event log, output names and history, and write below a
// temporary root. The order of the fields matters: engine and history build their paths from root
// and channel takes events, so those two must be declared before their users.
class Job : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test body early, so a child process left by a failed or
  // cancelled job is blamed on the test that started it.
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  // The folder is only named here, not created, so a job has to make it before it can write. Tests
  // that want the output beside the source reset the folder afterwards.
  tf::JobOptions options(const char* format, std::uint32_t bitrate = 0) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format(format);
    o.bitrate = bitrate;
    return o;
  }

  tf::JobServices services(const tf::EngineLocation& with) {
    return {channel, with, names, history};
  }
  tf::Result<tf::JobResult> run(const tf::Item& item, const tf::JobOptions& o) {
    return run_with(engine, item, o);
  }
  // The flag is local and nothing sets it, so a run through here cannot be cancelled. Tests about
  // cancelling call convert_one themselves with a flag they hold.
  tf::Result<tf::JobResult> run_with(const tf::EngineLocation& with, const tf::Item& item,
                                     const tf::JobOptions& o) {
    tf::platform::CancelFlag flag;
    return tf::convert_one(item, o, flag, services(with));
  }

  // The error_code forms do not throw: a folder that was never created gives an empty list. A job
  // that failed before making its output folder therefore counts as having left nothing.
  std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
};

// What each format must write, as the engine reports it, with the file name's extension ("mka"
// keeps the source's own AAC sound).
struct Written {
  const char* ext;
  const char* codec;
};
// The key is the format's id, which need not be the extension: "alac" is written as .m4a, the same
// as "m4a", and only the codec tells the two apart. A format that becomes offered needs a row here
// or the next test stops at it.
const std::map<std::string, Written> kWritten = {
    {"mp3", {"mp3", "mp3"}},     {"m4a", {"m4a", "aac"}},         {"wav", {"wav", "pcm_s16le"}},
    {"flac", {"flac", "flac"}},  {"ogg", {"ogg", "vorbis"}},      {"opus", {"opus", "opus"}},
    {"aac", {"aac", "aac"}},     {"m4r", {"m4r", "aac"}},         {"wma", {"wma", "wmav2"}},
    {"alac", {"m4a", "alac"}},   {"aiff", {"aiff", "pcm_s16be"}}, {"ac3", {"ac3", "ac3"}},
    {"eac3", {"eac3", "eac3"}},  {"dts", {"dts", "dts"}},         {"mp2", {"mp2", "mp2"}},
    {"wv", {"wv", "wavpack"}},   {"tta", {"tta", "tta"}},         {"caf", {"caf", "pcm_s16le"}},
    {"au", {"au", "pcm_s16be"}}, {"mka", {"mka", "aac"}},
};
#ifdef _WIN32
// The engine built for Windows has no Vorbis, Opus or AMR encoder.
const std::set<std::string> kNotOffered = {"amr", "ogg", "opus"};
#else
// Debian's engine has no AMR encoder.
const std::set<std::string> kNotOffered = {"amr"};
#endif

// The loop follows what the engine's encoders allow, not the table, so an offered format without a
// row fails inside it. The comparison after the loop covers the other direction, a row that is no
// longer offered.
TEST_F(Job, EveryOfferedFormatWritesWhatItPromises) {
  const fs::path source = tf::test::copy_media(Media::video_with_sound, root / "in" / "clip.mp4");
  const Json offered = tf::format_list(engine.encoders());
  ASSERT_FALSE(offered.empty());
  std::set<std::string> offered_ids;
  for (const Json& f : offered) {
    const std::string id = f["id"];
    offered_ids.insert(id);
    SCOPED_TRACE(id);
    auto written = kWritten.find(id);
    ASSERT_NE(written, kWritten.end()) << "offered but not expected";
    const tf::OutputFormat& format = *tf::find_format(id);
    tf::JobOptions o = options(id.c_str(), format.default_br);
    o.keep_tags = id != "mp3";  // one format shows tags dropped on request
    // The item holds the job's id, the source path, the audio track counted from 0 and the
    // duration in seconds.
    auto r = run({7, source.string(), 0, 2.0}, o);
    ASSERT_TRUE(r) << r.error();
    // Only the extension is compared. One source goes through all formats into one folder, and
    // "m4a" and "alac" both want clip.m4a, so the second of them has to get another name.
    EXPECT_EQ(fs::path(r->out).extension(), "." + std::string(written->second.ext));
    EXPECT_EQ(r->size, fs::file_size(r->out));
    tf::test::FileFacts facts = tf::test::inspect(r->out);
    ASSERT_EQ(facts.streams.size(), 1u);  // the picture is never carried over
    EXPECT_EQ(facts.streams[0].type, "audio");
    EXPECT_EQ(facts.streams[0].codec, written->second.codec);
    // Opus works at 48 kHz, so its output is resampled; the other formats keep the clip's 44100
    // Hz.
    EXPECT_EQ(facts.streams[0].sample_rate, id == "opus" ? 48000 : 44100);
    EXPECT_EQ(facts.streams[0].channels, 2);
    // Encoders that work in whole frames add a little padding, for MP3 in steps of 1152 samples or
    // about 26 ms at 44100 Hz, so the length cannot be compared exactly.
    EXPECT_NEAR(facts.duration, 2.0, 0.2);
    if (id == "mp3") {
      EXPECT_EQ(facts.title, "");
    }
    // Titles are checked for these formats only; for the rest nothing is asserted about tags.
    for (const char* tagged : {"m4a", "flac", "ogg", "opus", "wma", "mka", "wav"}) {
      if (id == tagged) {
        EXPECT_EQ(facts.title, "Test Title");
      }
    }
  }
  // Every format but those the engine cannot write.
  for (const auto& [id, written] : kWritten)
    EXPECT_EQ(offered_ids.contains(id), !kNotOffered.contains(id)) << id;
  // "amr" has no row in kWritten, so the loop above never looks at it and it needs a check of its
  // own.
  EXPECT_FALSE(offered_ids.contains("amr"));
  // The history has every file, newest first, with the format's display name.
  const Json listed = history.list();
  ASSERT_EQ(listed.size(), offered.size());
  // Newest first means entry 0 belongs to the format converted last, which is the last one in the
  // offered list.
  EXPECT_EQ(listed[0]["format"],
            std::string(tf::find_format(offered.back()["id"].get<std::string>())->name));
  EXPECT_EQ(listed[0]["src"], source.string());
}

// The same clip gives 44100 Hz stereo when nothing is set, so a sample rate or channel count that
// got lost on the way to the engine would show.
TEST_F(Job, QualitySettingsReachTheOutput) {
  const fs::path source = tf::test::copy_media(Media::video_with_sound, root / "in" / "clip.mp4");
  tf::JobOptions o = options("mp3", 128);
  o.sample_rate = 22050;
  o.channels = 1;
  auto r = run({1, source.string(), 0, 2.0}, o);
  ASSERT_TRUE(r) << r.error();
  auto facts = tf::test::inspect(r->out);
  EXPECT_EQ(facts.streams[0].sample_rate, 22050);
  EXPECT_EQ(facts.streams[0].channels, 1);
  // keep_tags is left at its default here, the counterpart of the mp3 in the format test whose
  // tags are dropped.
  EXPECT_EQ(facts.title, "Test Title");
  EXPECT_EQ(history.list()[0]["bitrate"], 128);
}

// Each track has its own pair of sample rate and channel count, and the WAV output keeps both, so
// the numbers tell which track was taken. Track 1, for example, is the only one at 44100 Hz with
// two channels.
TEST_F(Job, TheChosenTrackIsTheOneConverted) {
  const fs::path source = tf::test::copy_media(Media::three_tracks, root / "in" / "three.mkv");
  struct Case {
    std::uint64_t track;
    int rate, channels;
  } cases[] = {{0, 22050, 1}, {1, 44100, 2}, {2, 48000, 1}};
  for (const Case& c : cases) {
    auto r = run({1, source.string(), c.track, 2.0}, options("wav"));
    ASSERT_TRUE(r) << r.error();
    auto facts = tf::test::inspect(r->out);
    EXPECT_EQ(facts.streams[0].sample_rate, c.rate) << c.track;
    EXPECT_EQ(facts.streams[0].channels, c.channels) << c.track;
  }
  // The tracks are 0 to 2, so 3 is one past the end. It must fail with the message for a silent
  // file and not fall back to another track.
  auto missing = run({1, source.string(), 3, 2.0}, options("wav"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This file has no sound to convert.");
}

TEST_F(Job, FilesWithoutSoundOrDamagedFailAndLeaveNothing) {
  const fs::path silent = tf::test::copy_media(Media::video_no_sound, root / "in" / "s.mp4");
  const fs::path damaged = tf::test::copy_media(Media::damaged, root / "in" / "d.mp4");
  auto a = run({1, silent.string(), 0, 2.0}, options("mp3", 192));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "This file has no sound to convert.");
  auto b = run({2, damaged.string(), 0, 0}, options("mp3", 192));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "This file can't be read (damaged or not a media file).");
  // error() carries the short sentence for the user, while details() keeps the engine's own words.
  EXPECT_NE(b.details().find("Invalid data found when processing input"), std::string::npos);
  EXPECT_TRUE(files_in(root / "out").empty());  // no partial or placeholder file remains
  EXPECT_EQ(history.list(), Json::array());

  // A missing source is refused before the job announces itself, so id 3 has no "start" event and
  // the two counted below belong to the silent and the damaged file.
  auto gone = run({3, (root / "in" / "nothing.mp4").string(), 0, 0}, options("mp3", 192));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The file is no longer there.");
  EXPECT_TRUE(events->of("start", 3).empty());
  EXPECT_EQ(events->of("start").size(), 2u);
}

#ifndef _WIN32  // '"', ':' and '|' cannot be in Windows file names
TEST_F(Job, NextToTheSourceWithAwkwardNamesAndRelativePaths) {
  const fs::path dir = root / "in";
  // Given bare, "-i.mp3" looks like an option to ffmpeg and "concat:x|y.mp3" like its concat
  // protocol. Absolute paths would hide both, which is why these two are passed as relative names.
  tf::test::copy_media(Media::mp3_with_cover, dir / "-i.mp3");
  tf::test::copy_media(Media::mp3_with_cover, dir / "concat:x|y.mp3");
  tf::test::copy_media(Media::mp3_with_cover, dir / "it's \"ok\" é.mp3");
  tf::JobOptions o = options("flac");
  o.folder.reset();
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since a failing ASSERT returns at once and would leave it changed.
  fs::current_path(dir);
  auto a = run({1, "-i.mp3", 0, 2.0}, o);
  auto b = run({2, "concat:x|y.mp3", 0, 2.0}, o);
  fs::current_path(old);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The source was given as a relative name, yet the reported output path is absolute.
  EXPECT_EQ(a->out, (dir / "-i.flac").string());
  EXPECT_EQ(b->out, (dir / "concat_x_y.flac").string());  // ":" and "|" are reserved
  auto c = run({3, (dir / "it's \"ok\" é.mp3").string(), 0, 2.0}, o);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->out, (dir / "it's _ok_ é.flac").string());
  EXPECT_EQ(tf::test::inspect(c->out).title, "Covered");
}
#endif

TEST_F(Job, TwoSourcesWithOneStemNeverShareAnOutput) {
  const fs::path a = tf::test::copy_media(Media::video_with_sound, root / "in" / "talk.mp4");
  // Copying the streams into another container gives a second valid source with the same stem
  // without encoding anything.
  tf::test::run_ffmpeg({"-i", a.string(), "-c", "copy", (root / "in" / "talk.mkv").string()});
  tf::JobOptions o = options("mp3", 192);
  o.folder.reset();
  // Each thread assigns only its own result and both are read after the joins, so the results need
  // no lock. The initial failures are there to be overwritten.
  tf::Result<tf::JobResult> r1 = tf::fail("not run"), r2 = tf::fail("not run");
  std::thread t1([&] { r1 = run({1, a.string(), 0, 2}, o); });
  std::thread t2([&] { r2 = run({2, (root / "in" / "talk.mkv").string(), 0, 2}, o); });
  t1.join();
  t2.join();
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_NE(r1->out, r2->out);
  std::set<std::string> names = {fs::path(r1->out).filename().string(),
                                 fs::path(r2->out).filename().string()};
  // Which thread gets the plain name depends on timing, so the two names are compared as a set.
  EXPECT_EQ(names, (std::set<std::string>{"talk.mp3", "talk (1).mp3"}));
}

TEST_F(Job, ProgressIsReportedOnlyWithADuration) {
  const fs::path source = tf::test::copy_media(Media::long_tone, root / "in" / "long.wav");
  tf::platform::CancelFlag flag;
  // The handler sees the log as it was before the event being delivered. A count of 2 means two
  // earlier reports, so the third one sets the flag, which gives start plus three below.
  events->on_deliver([&](const Json& e) {
    if (e["type"] == "progress" && events->of("progress").size() == 2) flag.set();
  });
  auto r =
      tf::convert_one({5, source.string(), 0, 240.0}, options("mp3", 320), flag, services(engine));
  EXPECT_EQ(r.error(), "cancelled");
  auto all = events->all();
  ASSERT_EQ(all.size(), 4u);  // start and three progress reports, at most 4 a second
  EXPECT_EQ(all[0]["type"], "start");
  EXPECT_EQ(all[0]["id"], 5);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["type"], "progress");
    // Percentages may repeat but not fall. The first report is compared with 0 because the entry
    // before it is the "start" event, and the ceiling of 99.5 keeps a running job from looking
    // finished.
    EXPECT_GE(all[i]["pct"].get<double>(), i == 1 ? 0 : all[i - 1]["pct"].get<double>());
    EXPECT_LE(all[i]["pct"].get<double>(), 99.5);
  }
  EXPECT_NE(all.back()["speed"], "");

  // The handler holds a reference to the flag of the cancelled job, so it is taken out before the
  // next job runs.
  events->on_deliver(nullptr);
  const fs::path short_clip = tf::test::copy_media(Media::video_with_sound, root / "in" / "s.mp4");
  // With a duration of 0 there is nothing to work out a percentage from, so the job must succeed
  // without a progress event.
  auto quiet = run({6, short_clip.string(), 0, 0}, options("wav"));
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(events->of("progress", 6).empty());
}

TEST_F(Job, CancelEndsTheEngineAndDeletesThePartialFile) {
  const fs::path source = tf::test::copy_media(Media::long_tone, root / "in" / "long.wav");
  tf::platform::CancelFlag flag;
  events->on_deliver([&](const Json& e) {
    // Once the engine is writing (its first progress report), stop it.
    if (e["type"] == "progress") flag.set();
  });
  // Four minutes of sound at 320 kbps give the engine enough work that it is still writing when
  // the flag is set.
  auto r =
      tf::convert_one({1, source.string(), 0, 240.0}, options("mp3", 320), flag, services(engine));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // Stopped at once rather than left to finish: the report that set the flag is the last.
  EXPECT_EQ(events->of("progress").size(), 1u);
  EXPECT_TRUE(files_in(root / "out").empty());
  EXPECT_EQ(history.list(), Json::array());
}

#ifndef _WIN32  // shell scripts stand in for the engine; POSIX permissions
// The scripts receive the engine's own arguments, and the output path is the last of them: the
// loop "for a; do last=$a; done" picks it out. "soundless-ok" hands over to the real engine when
// the arguments end in "null -", which is how the job reads its result back.
TEST_F(Job, EngineFaultsThatRealFilesCannotShow) {
  const fs::path source = tf::test::copy_media(Media::mp3_with_cover, root / "in" / "a.mp3");
  // A million lines of 24 bytes, about 24 MB on the error stream. A cause stated before or after
  // them must still be found.
  const std::string kFlood = "yes 'Past duration too large' | head -n 1000000 >&2\n";
  struct Case {
    const char* name;
    std::string script;
    const char* format;
    std::string message;
  } cases[] = {
      {"denied", "for a; do last=$a; done; echo \"$last: Permission denied\" >&2; exit 1", "mp3",
       "Can't write to the output folder (permission denied)."},
      {"full",
       "for a; do last=$a; done; echo x > \"$last\"; echo 'No space left on device' >&2; exit 1",
       "flac", "The disk is full."},
      {"copy", "echo '[matroska] codec not currently supported in container' >&2; exit 1", "mka",
       "This sound can't be kept as-is; pick another format."},
      {"nostream", "echo \"Stream map '0:a:0' matches no streams.\" >&2; exit 1", "mp3",
       "This file has no sound to convert."},
      {"silent", "exit 1", "mp3", "The engine stopped without saying why."},
      // Far more than is kept of the error stream comes between the first lines and the last.
      {"flood-denied",
       "for a; do last=$a; done; echo \"$last: Permission denied\" >&2\n" + kFlood + "exit 1",
       "mp3", "Can't write to the output folder (permission denied)."},
      {"flood-full",
       "for a; do last=$a; done; echo x > \"$last\"\n" + kFlood +
           "echo 'No space left on device' >&2; exit 1",
       "flac", "The disk is full."},
      {"flood-last", kFlood + "echo 'Conversion failed!' >&2; exit 1", "mp3",
       "The engine stopped with an error (see Details)."},
      {"empty-ok", "exit 0", "mp3",  // exit 0 but nothing written
       "The engine finished without writing the converted file."},
      // Success, and a WAV header without a single sample; the real engine reads it back.
      {"soundless-ok",
       "case \"$*\" in *' null -') exec '" + tf::test::real_engine().string() +
           "' \"$@\";; esac\n"
           "for a; do last=$a; done; printf 'RIFF$\\0\\0\\0WAVEfmt \\20\\0\\0\\0\\1\\0\\1\\0"
           "\\104\\254\\0\\0\\210\\130\\1\\0\\2\\0\\20\\0data\\0\\0\\0\\0' > \"$last\"",
       "wav", "The converted file has no sound."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::EngineLocation script{tf::test::write_script(root / c.name, c.script + "\n"),
                                    root / "engine"};
    auto r = run_with(script, {1, source.string(), 0, 2}, options(c.format));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    // The "full" scripts write to the output before they fail, so an empty folder shows that the
    // job deleted what they left.
    EXPECT_TRUE(files_in(root / "out").empty());
  }
  // The file has no execute permission, so the failure comes from starting the engine and not from
  // anything it reports.
  tf::test::write_file(root / "not-executable", "");
  const tf::EngineLocation not_executable{root / "not-executable", root / "engine"};
  auto r = run_with(not_executable, {9, source.string(), 0, 2}, options("mp3"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not start the engine: Permission denied");
  EXPECT_EQ(events->of("start", 9).size(), 1u);  // the page has seen "start" by then
  EXPECT_TRUE(files_in(root / "out").empty());
}

TEST_F(Job, AnUnreadableSourceIsReportedAsSuch) {
  // Permission bits do not stop root from reading, so the body has to run without that privilege.
  // When this returns false, this process has nothing to check.
  if (!tf::test::body_runs_here()) return;
  const fs::path source = tf::test::copy_media(Media::mp3_with_cover, root / "in" / "locked.mp3");
  fs::permissions(source, fs::perms::none);
  auto r = run({1, source.string(), 0, 2.0}, options("mp3", 192));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Can't read this file (permission denied).");
  EXPECT_TRUE(files_in(root / "out").empty());  // the output folder was writable all along
  // As with a missing source, the refusal comes before the job is announced.
  EXPECT_TRUE(events->of("start").empty());
}

#endif

}  // namespace

// The media reader (tonefold-reader and its client) against the engine's report, on real files
// the engine makes, and what a reader that dies or hangs costs.
#include "probe/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <thread>

#include "base/text.h"
#include "convert/cover.h"
#include "engine/location.h"
#include "platform/files.h"
#include "probe/file_paths.h"
#include "probe/probe.h"
#include "probe/reader_protocol.h"
#include "runtime/engine_slots.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::FileReader;
using tf::Json;
using tf::test::Media;
using tf::test::TempDir;

namespace {

// Runs a reader process and the engine over the same media files and expects equal answers, then
// makes the reader hang, die, go missing or be cancelled. Most tests fill a temporary folder
// through make_library or StuckFiles and choose the path by the EngineLocation they pass: one that
// points at a FileReader uses the reader, by_engine names none. The fixture lends the shared slots
// and kept paths. Each FileReader is a local of its test body, so it is destroyed before TearDown
// looks for leftover child processes.
const fs::path kReaderProgram =
    fs::path(TONEFOLD_BINARY_DIR) / "src" / "reader" / "tonefold-reader";

// The arguments land between the global options and the output path, so inputs must come first in
// them and output options after. Where they name no format, ffmpeg takes the container from the
// extension of the output name.
void make(const fs::path& out, std::vector<std::string> args) {
  std::vector<std::string> all = {"-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  tf::test::run_ffmpeg(all);
}

// Every container the tests make, with what each is there to show.
void make_library(const fs::path& dir) {
  // Two seconds of mono sound; the second chapter below ends at 2000 ms to match it.
  const std::string tone = "sine=d=2:sample_rate=44100";
  const fs::path png = dir / "cover.png", chapters = dir / "chapters.txt";
  make(png, {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1"});
  // The time base is 1/1000, so START=800 means 0.8 seconds, the value WhatTheTableShows expects
  // for the second chapter. The title with an umlaut shows that text beyond ASCII comes through
  // whole.
  tf::test::write_file(chapters,
                       ";FFMETADATA1\ntitle=The Book\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=Opening\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Ünd dann\n");
  const std::vector<std::string> sine = {"-f", "lavfi", "-i", tone};
  // Works on a copy, so every file starts from the same input. The tone is always input 0, and a
  // further "-i" in the extra arguments becomes input 1, which is what "-map_metadata 1" and
  // "-map_chapters 1" refer to.
  auto with = [&sine](std::vector<std::string> more) {
    std::vector<std::string> a = sine;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Without the two maps ffmpeg would choose streams by itself. Mapping input 0 and then input 1
  // asks for the sound first and the picture second, so in cover.mp3 the cover is stream 1.
  const std::vector<std::string> cover_in = {"-i", png.string(), "-map", "0", "-map", "1"};
  auto with_cover = [&](std::vector<std::string> more) {
    std::vector<std::string> a = with(cover_in);
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  make(dir / "plain.mp3", with({"-metadata", "title=Plain"}));
  make(dir / "no-header.mp3", with({"-write_xing", "0"}));  // its duration is estimated
  // Control characters in a tag: the engine prints them as "?".
  make(dir / "odd-title.mp3", with({"-metadata",
                                    "title=Bell\x07"
                                    "Rings\x1b"
                                    "End"}));
  // The attached_pic disposition is what marks the picture stream as a cover; without it the
  // stream would count as ordinary video.
  make(dir / "cover.mp3", with_cover({"-c:v", "png", "-disposition:v", "attached_pic"}));
  make(dir / "cover.flac", with_cover({"-c:v", "png", "-disposition:v", "attached_pic"}));
  make(dir / "cover.m4a",
       with_cover({"-c:a", "aac", "-c:v", "png", "-disposition:v", "attached_pic"}));
  make(dir / "book.m4b",
       with({"-i", chapters.string(), "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac"}));
  make(dir / "book.mka", with({"-i", chapters.string(), "-map_metadata", "1", "-map_chapters", "1",
                               "-c:a", "libvorbis"}));
  make(dir / "plain.wav", with({}));
  make(dir / "plain.aiff", with({}));
  make(dir / "plain.wma", with({"-c:a", "wmav2", "-metadata", "title=Windows"}));
  make(dir / "plain.ogg", with({"-c:a", "libvorbis", "-metadata", "title=Vorbis"}));
  make(dir / "raw.aac", with({"-c:a", "aac"}));  // ADTS: estimated from the bitrate
  make(dir / "stream.ts", with({"-c:a", "mp2"}));
  make(dir / "clip.webm", with({"-c:a", "libopus"}));
  // Opus with a cover in its comments, the way the conversions write one.
  const std::string picture = tf::test::read_file(png);
  tf::test::write_file(dir / "cover.meta",
                       tf::picture_metadata_file(*tf::picture_block(picture, "image/png", 64, 48)));
  make(dir / "cover.opus",
       with({"-i", (dir / "cover.meta").string(), "-map_metadata", "1", "-c:a", "libopus"}));
  fs::copy_file(tf::test::media(Media::video_with_sound), dir / "video.mp4");
  fs::copy_file(tf::test::media(Media::video_no_sound), dir / "silent.mp4");
  fs::copy_file(tf::test::media(Media::three_tracks), dir / "three.mkv");
  fs::copy_file(tf::test::media(Media::damaged), dir / "damaged.mp4");
  fs::copy_file(fs::path(TONEFOLD_SOURCE_DIR) / "tests" / "probe" / "media" / "high-score.mod",
                dir / "module.mod");
  // No bytes at all: both paths must still come back with a report, and with the same one.
  tf::test::write_file(dir / "empty.mp3", "");
  // These three were only inputs. They have to go after the last make that reads them and before
  // the caller walks the folder, since EveryContainerReadsAsTheEnginesReportSaysFieldByField takes
  // each entry it finds as a file to compare.
  fs::remove(png);
  fs::remove(chapters);
  fs::remove(dir / "cover.meta");
}

// Values are compared as text, so two NaN durations count as equal, which they would not as
// doubles. std::to_string keeps six decimals, so smaller differences don't show.
std::string show(double v) {
  return std::isfinite(v) ? std::to_string(v) : "not finite";
}

// Every field of the two reports, side by side, that differs.
std::vector<std::string> differences(const tf::ProbeReport& a, const tf::ProbeReport& b) {
  std::vector<std::string> d;
  // Adds a line only when the two texts differ, with both values in it, so an empty result means
  // equal reports and a failure explains itself.
  auto field = [&d](const char* name, const std::string& x, const std::string& y) {
    if (x != y) d.push_back(std::string(name) + ": " + x + " | " + y);
  };
  field("duration", show(a.duration), show(b.duration));
  field("estimated", std::to_string(a.estimated), std::to_string(b.estimated));
  field("video", std::to_string(a.video), std::to_string(b.video));
  field("kbps", std::to_string(a.kbps), std::to_string(b.kbps));
  field("title", a.title, b.title);
  field("error", a.error, b.error);
  field("tracks", std::to_string(a.tracks.size()), std::to_string(b.tracks.size()));
  // Stops at the shorter list so that both indexes stay valid. A missing or extra track is still
  // reported, by the count compared just above; chapters are handled the same way.
  for (std::size_t i = 0; i < std::min(a.tracks.size(), b.tracks.size()); ++i) {
    const tf::AudioTrack &x = a.tracks[i], &y = b.tracks[i];
    field("codec", x.codec, y.codec);
    field("rate", x.rate, y.rate);
    field("channels", x.channels, y.channels);
    field("track kbps", x.kbps, y.kbps);
    field("lang", x.lang.value_or("-"), y.lang.value_or("-"));
  }
  // Folds the whole cover into one text, such as "1 png 64x48", so that a cover on one side only
  // is a plain difference against "none".
  auto cover = [](const std::optional<tf::CoverPicture>& c) {
    return c ? std::to_string(c->stream) + " " + c->codec + " " + std::to_string(c->width) + "x" +
                   std::to_string(c->height)
             : std::string("none");
  };
  field("cover", cover(a.cover), cover(b.cover));
  field("chapters", std::to_string(a.chapters.size()), std::to_string(b.chapters.size()));
  for (std::size_t i = 0; i < std::min(a.chapters.size(), b.chapters.size()); ++i) {
    field("chapter start", show(a.chapters[i].start), show(b.chapters[i].start));
    field("chapter end", show(a.chapters[i].end), show(b.chapters[i].end));
    field("chapter title", a.chapters[i].title, b.chapters[i].title);
  }
  return d;
}

class Reader : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so a reader or engine process still there was left
  // behind by its owner.
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()); }

  Json probe_files(const std::vector<std::string>& paths, tf::EngineLocation& location,
                   std::chrono::milliseconds limit) {
    return tf::probe_files(paths, location, slots, kept, limit);
  }

  // Members are built in the order they are declared: the folder and the engine path must stay
  // above by_engine, which is made from both.
  TempDir engine_folder;
  fs::path engine = tf::test::real_engine();
  tf::EngineLocation by_engine{engine, engine_folder.path()};
  tf::EngineSlots slots;
  tf::FilePaths kept;
};

// The files of the hang and crash cases: a playlist the engine and the reader open by its
// content, whose only part is a pipe, among files that read at once.
struct StuckFiles {
  explicit StuckFiles(const fs::path& dir) {
    // Opening a named pipe for reading waits until something opens it for writing. With no writer,
    // whatever follows the playlist to this part gets stuck there.
    EXPECT_EQ(::mkfifo((dir / "part.wav").c_str(), 0600), 0);
    // The name says MP4, but the first line marks an ffconcat playlist, and the content decides
    // how it is opened.
    tf::test::write_file(dir / "stuck.mp4", "ffconcat version 1.0\nfile 'part.wav'\n");
    for (int i = 0; i < 5; ++i)
      paths.push_back(
          tf::test::copy_media(Media::mp3_with_cover, dir / ("song " + std::to_string(i) + ".mp3"))
              .string());
    // Third in the list, so two songs come before the stuck file and three after it: a reader lost
    // there must not cost the songs on either side. With the five songs this makes the six records
    // the check below counts.
    paths.insert(paths.begin() + 2, (dir / "stuck.mp4").string());
  }
  std::vector<std::string> paths;
};

// Looks records up by name and does not check their order. It returns void because the ASSERT
// macros need that; a failed one leaves only this helper, not the test that called it.
void expect_all_read_but_the_stuck_one(const Json& recs) {
  ASSERT_EQ(recs.size(), 6u);
  for (const Json& r : recs) {
    if (r["name"] == "stuck.mp4") {
      EXPECT_EQ(r["error"], "Reading this file took too long.") << r.dump();
    } else {
      EXPECT_FALSE(r.contains("error")) << r.dump();
      EXPECT_EQ(r["title"], "Covered") << r.dump();
      ASSERT_EQ(r["tracks"].size(), 1u) << r.dump();
    }
  }
}

}  // namespace

TEST_F(Reader, EveryContainerReadsAsTheEnginesReportSaysFieldByField) {
  TempDir dir;
  make_library(dir.path());
  FileReader reader(kReaderProgram);
  tf::EngineLocation by_reader{engine, engine_folder.path(), &reader};
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
    const fs::path& file = e.path();
    SCOPED_TRACE(file.filename().string());
    ++files;
    // A file that can't be read still has to give a report here, with the reason in its error
    // field, so the damaged and empty files go through the same comparison as the others.
    tf::Result<tf::ProbeReport> report = tf::describe_file(file, by_engine, 30s);
    ASSERT_TRUE(report) << report.error();
    FileReader::Reply reply = reader.read(file, 30s);
    ASSERT_EQ(reply.outcome, FileReader::Outcome::answered);
    ASSERT_EQ(reply.answer.kind, tf::ReaderAnswer::Kind::report);
    const tf::ReaderReport& read = reply.answer.report;
    for (const std::string& d : differences(*report, read.report)) ADD_FAILURE() << d;
    // The declared lengths the output check reads, track by track.
    ASSERT_EQ(read.lengths.size(), report->tracks.size());
    // Counts audio tracks, not streams of the file. The lengths are optional, so a track that
    // declares none must be empty on both paths, and a declared one must be exactly equal, with no
    // tolerance.
    for (std::uint64_t t = 0; t < read.lengths.size(); ++t) {
      tf::Result<std::optional<double>> declared =
          tf::declared_track_length(file, by_engine, t, 30s);
      ASSERT_TRUE(declared) << declared.error();
      EXPECT_EQ(read.lengths[t], *declared) << "track " << t;
    }
    // And the whole record a row is made of.
    EXPECT_EQ(tf::probe_file(file, by_reader), tf::probe_file(file, by_engine));
  }
  // make_library leaves 22 files. The floor keeps the test from passing over an empty or
  // half-filled folder.
  EXPECT_GE(files, 20u);
}

TEST_F(Reader, WhatTheTableShows) {
  // The table above compares the two paths; this pins what they agree on for a few files, so
  // that a reader and an engine that both went wrong the same way are still caught.
  TempDir dir;
  make_library(dir.path());
  FileReader reader(kReaderProgram);
  // Uses EXPECT because ASSERT can't be used in a lambda that returns a value. After a failure it
  // still returns the report it has, so the checks that follow may fail too.
  auto read = [&reader, &dir](const char* name) {
    FileReader::Reply reply = reader.read(dir / name, 30s);
    EXPECT_EQ(reply.outcome, FileReader::Outcome::answered) << name;
    return reply.answer.report;
  };
  tf::ReaderReport book = read("book.m4b");
  ASSERT_EQ(book.report.chapters.size(), 2u);
  EXPECT_EQ(book.report.chapters[1].title, "Ünd dann");
  EXPECT_DOUBLE_EQ(book.report.chapters[1].start, 0.8);
  EXPECT_EQ(book.report.title, "The Book");
  // The two files differ in the "-write_xing 0" option: without that header an MP3 doesn't say how
  // long it is, so only the first may be marked as estimated.
  EXPECT_TRUE(read("no-header.mp3").report.estimated);
  EXPECT_FALSE(read("plain.mp3").report.estimated);
  tf::ReaderReport opus = read("cover.opus");
  ASSERT_TRUE(opus.report.cover);
  EXPECT_EQ(opus.report.cover->codec, "png");
  EXPECT_EQ(opus.report.cover->width, 64u);
  tf::ReaderReport damaged = read("damaged.mp4");
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(damaged.report.error, "This file can't be read (damaged or not a media file).");
  EXPECT_EQ(read("silent.mp4").report.error, "This file has no sound to convert.");
  EXPECT_EQ(read("three.mkv").report.tracks.size(), 3u);
  // The bytes 0x07 and 0x1b each become one question mark; neither is dropped, and the words
  // around them stay.
  EXPECT_EQ(read("odd-title.mp3").report.title, "Bell?Rings?End");
  // A layout the file does not name is the usual one for its channel count, as the engine
  // says, and the warning that says so takes nothing from the title.
  tf::ReaderReport wma = read("plain.wma");
  EXPECT_EQ(wma.report.title, "Windows");
  ASSERT_EQ(wma.report.tracks.size(), 1u);
  EXPECT_EQ(wma.report.tracks[0].channels, "mono");
}

TEST_F(Reader, TheCoversBytesAreHandedOverAsTheEngineCopiesThem) {
  TempDir dir;
  make_library(dir.path());
  FileReader reader(kReaderProgram);
  for (const char* name : {"cover.mp3", "cover.flac", "cover.m4a", "cover.opus"}) {
    SCOPED_TRACE(name);
    const fs::path source = dir / name;
    FileReader::Reply reply = reader.read(source, 30s);
    ASSERT_TRUE(reply.answer.report.report.cover);
    // The stream number comes from the report instead of being fixed, so this also proves that the
    // number a report gives can be used to fetch the picture.
    const std::uint64_t stream = reply.answer.report.report.cover->stream;
    const fs::path by_reader = dir / "by-reader.picture", by_engine = dir / "by-engine.picture";
    // The destination already has content, which must be replaced: had the picture been added
    // after it, the comparison with the engine's copy would fail.
    tf::test::write_file(by_reader, "old bytes that must go");
    FileReader::Reply picture = reader.picture(source, stream, by_reader, 30s);
    ASSERT_EQ(picture.outcome, FileReader::Outcome::answered);
    ASSERT_EQ(picture.answer.kind, tf::ReaderAnswer::Kind::picture);
    // Copying one packet into the rawvideo format writes the stored picture bytes as they are,
    // with no container around them and no new encoding, so the two files can be compared byte by
    // byte.
    tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-i", source.string(), "-map",
                          "0:" + std::to_string(stream), "-c", "copy", "-frames:v", "1", "-f",
                          "rawvideo", by_engine.string()});
    const std::string bytes = tf::test::read_file(by_reader);
    EXPECT_EQ(picture.answer.picture, bytes.size());
    EXPECT_EQ(bytes, tf::test::read_file(by_engine));
  }
  // No picture in that stream, or no such stream: nothing is written.
  const fs::path out = dir / "none.picture";
  tf::test::write_file(out, "");
  // Stream 0 of plain.mp3 is its sound, and cover.mp3 has no stream 7. The answer's picture field
  // is the number of bytes written, so both must give 0.
  EXPECT_EQ(reader.picture(dir / "plain.mp3", 0, out, 30s).answer.picture, 0u);
  EXPECT_EQ(reader.picture(dir / "cover.mp3", 7, out, 30s).answer.picture, 0u);
  // The destination is never followed through a link.
  fs::create_symlink(dir / "elsewhere", dir / "link.picture");
  // Stream 1 of this file does hold a cover, so the 0 can only come from the link. The link's
  // target does not exist yet; opening through it would have created it, which the next line rules
  // out.
  EXPECT_EQ(reader.picture(dir / "cover.mp3", 1, dir / "link.picture", 30s).answer.picture, 0u);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(Reader, AFileThatHangsTheReaderCostsOnlyThatFile) {
  TempDir dir;
  StuckFiles stuck(dir.path());
  FileReader reader(kReaderProgram);
  tf::EngineLocation by_reader{engine, engine_folder.path(), &reader};
  // The short limit is what ends the wait on the pipe; the whole songs must be read well within
  // it.
  Json recs = probe_files(stuck.paths, by_reader, 500ms);
  expect_all_read_but_the_stuck_one(recs);
  // The reader that hung was replaced; the next file is read by the new one.
  const std::int64_t pid = reader.pid();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(reader.read(dir / "song 0.mp3", 30s).outcome, FileReader::Outcome::answered);
  // The same process id before and after the read means that the reader served the file without
  // being started again.
  EXPECT_EQ(reader.pid(), pid);
}

TEST_F(Reader, AReaderKilledInTheMiddleOfAFileIsStartedAgainAndTheRestIsRead) {
  TempDir dir;
  StuckFiles stuck(dir.path());
  // The pipe has a writer that never writes: whoever opens it waits in its first read, with
  // the pipe among its open files.
  const int held = ::open((dir / "part.wav").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  FileReader reader(kReaderProgram);
  tf::EngineLocation by_reader{engine, engine_folder.path(), &reader};
  // Declared after everything the task refers to. The future of std::async waits for its task when
  // destroyed, so if an ASSERT leaves the test early, the reader, the location and the paths
  // outlive the probe that uses them.
  auto reads =
      std::async(std::launch::async, [&] { return probe_files(stuck.paths, by_reader, 3s); });
  // Kills each reader that has the pipe open, twice: then the file is the engine's.
  auto has_pipe_open = [&dir](std::int64_t pid) {
    // If the process has ended since its id was read, its folder under /proc can't be opened; the
    // error code turns that into an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == dir / "part.wav") return true;
    return false;
  };
  int kills = 0;
  for (int tries = 0; tries < 1000 && kills < 2; ++tries) {
    const std::int64_t pid = reader.pid();
    // An id of zero or less must not reach kill(), where it would stand for a group of processes.
    if (pid > 0 && has_pipe_open(pid)) {
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
      // The wait after this keeps one process from being counted twice: the search goes on only
      // once the reader's id has changed.
      ++kills;
      while (reader.pid() == pid) std::this_thread::sleep_for(5ms);  // bounded by the restart
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(kills, 2);
  ASSERT_EQ(reads.wait_for(60s), std::future_status::ready);
  expect_all_read_but_the_stuck_one(reads.get());
  ::close(held);
}

TEST_F(Reader, NoReaderProgramMeansTheEnginesReport) {
  TempDir dir;
  make_library(dir.path());
  FileReader missing(dir / "no-such-reader");
  tf::EngineLocation by_missing{engine, engine_folder.path(), &missing};
  // One file with a cover, one with chapters and one damaged, so that falling back is compared for
  // an error as well as for full reports.
  for (const char* name : {"cover.mp3", "book.mka", "damaged.mp4"}) {
    EXPECT_EQ(missing.read(dir / name, 30s).outcome, FileReader::Outcome::fall_back);
    EXPECT_EQ(tf::probe_file(dir / name, by_missing), tf::probe_file(dir / name, by_engine));
  }
  EXPECT_FALSE(missing.present());
  // Having no program configured must end the same way as a path where no program exists.
  FileReader none(std::nullopt);
  EXPECT_EQ(none.read(dir / "cover.mp3", 30s).outcome, FileReader::Outcome::fall_back);
}

TEST_F(Reader, ACancelledReadEndsAtOnce) {
  TempDir dir;
  StuckFiles stuck(dir.path());
  FileReader reader(kReaderProgram);
  tf::platform::CancelFlag cancel;
  auto read =
      std::async(std::launch::async, [&] { return reader.read(dir / "stuck.mp4", 30s, &cancel); });
  // Gives the read time to reach the pipe and block there, so that the flag has to interrupt a
  // read under way.
  std::this_thread::sleep_for(200ms);
  cancel.set();
  // The read itself may take 30 seconds, so an ignored flag would still be waiting when these 5
  // seconds run out.
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get().outcome, FileReader::Outcome::cancelled);
}

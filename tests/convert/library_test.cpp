// Music libraries through one job at a time, against the real engine: the cover carried into
// every format that holds one (byte for byte), and the folder tree a file came in through.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "convert/job.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/cover_memo.h"
#include "probe/probe.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::TempDir;

namespace {

class Library : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  tf::JobOptions options(const std::string& format) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format(format);
    o.bitrate = o.format->default_br;
    return o;
  }
  tf::Result<tf::JobResult> run(const tf::Item& item, const tf::JobOptions& o,
                                const tf::CoverMemo* covers = nullptr) {
    tf::platform::CancelFlag flag;
    return tf::convert_one(item, o, flag,
                           {.events = channel,
                            .engine = engine,
                            .output_names = names,
                            .history = history,
                            .work_folder = root / "cache" / "covers",
                            .covers = covers});
  }

  // The bytes of the file's first picture as the engine reads it out (an attached picture or
  // an Ogg picture comment), or nullopt when it has none.
  std::optional<std::string> picture_of(const fs::path& file) {
    const fs::path out = root / "picture.bin";
    fs::remove(out);
    for (const tf::test::StreamFacts& s : tf::test::inspect(file).streams)
      if (s.type == "video") {
        tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-i", file.string(), "-map", "0:v:0",
                              "-c", "copy", "-frames:v", "1", "-f", "rawvideo", out.string()});
        return tf::test::read_file(out);
      }
    return std::nullopt;
  }

  TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
};

// 1.5 s of sound with a cover stored as the container stores it, and the picture's bytes.
struct Covered {
  fs::path file;
  std::string picture;
};

Covered make_covered(const fs::path& folder, const std::string& name, const char* picture_codec,
                     const std::vector<std::string>& audio) {
  fs::create_directories(folder);
  const fs::path picture = folder / (std::string("cover.") + picture_codec);
  tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:d=1",
                        "-frames:v", "1", picture.string()});
  std::vector<std::string> args = {"-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=f=440:d=1.5:sample_rate=44100",
                                   "-i",
                                   picture.string(),
                                   "-map",
                                   "0",
                                   "-map",
                                   "1",
                                   "-c:v",
                                   "copy",
                                   "-disposition:v",
                                   "attached_pic",
                                   "-metadata",
                                   "title=Covered song"};
  args.insert(args.end(), audio.begin(), audio.end());
  args.push_back((folder / name).string());
  tf::test::run_ffmpeg(args);
  return {folder / name, tf::test::read_file(picture)};
}

TEST_F(Library, TheCoverGoesIntoEveryFormatThatHoldsOneByteForByte) {
  const std::vector<Covered> sources = {
      make_covered(root / "in", "flac source.flac", "jpg", {"-c:a", "flac"}),
      make_covered(root / "in", "mp3 source.mp3", "png",
                   {"-c:a", "libmp3lame", "-id3v2_version", "3"}),
  };
  // Where each format keeps the cover; the Original-audio copy (MKA) keeps none.
  const std::set<std::string> attached = {"mp3", "m4a", "m4r", "alac", "flac"};
  const std::set<std::string> comment = {"ogg", "opus"};
  const std::set<std::string> raw = {"aac", "ac3", "eac3", "dts", "mp2"};
  std::uint64_t id = 0;
  for (const Covered& source : sources) {
    ASSERT_EQ(picture_of(source.file), source.picture) << "the source's own picture";
    for (const tf::OutputFormat& format : tf::catalogue()) {
      const std::string fid(format.id);
      if (!tf::format_offered(format, engine.encoders())) {
        EXPECT_EQ(fid, "amr") << "Debian's engine writes every other format";
        continue;
      }
      SCOPED_TRACE(source.file.filename().string() + " -> " + fid);
      EXPECT_EQ(tf::cover_place(format), attached.contains(fid)  ? tf::CoverPlace::attached
                                         : comment.contains(fid) ? tf::CoverPlace::comment
                                                                 : tf::CoverPlace::none);
      auto r = run({++id, source.file.string(), 0, 1.5}, options(fid));
      ASSERT_TRUE(r) << r.error();
      const tf::test::FileFacts facts = tf::test::inspect(r->out);
      std::size_t audio = 0, video = 0;
      for (const tf::test::StreamFacts& s : facts.streams) (s.type == "audio" ? audio : video)++;
      EXPECT_EQ(audio, 1u);
      if (attached.contains(fid) || comment.contains(fid)) {
        EXPECT_EQ(video, 1u) << "the picture, as the reading engine shows it";
        std::optional<std::string> picture = picture_of(r->out);
        ASSERT_TRUE(picture);
        EXPECT_EQ(std::hash<std::string>()(*picture), std::hash<std::string>()(source.picture));
        EXPECT_EQ(*picture, source.picture);
      } else {
        EXPECT_EQ(video, 0u) << "no picture and no stray video stream";
      }
      // The raw streams hold no tags.
      if (!raw.contains(fid)) {
        EXPECT_EQ(facts.title, "Covered song");
      }
      // Plays to its end: every packet decodes.
      EXPECT_NO_THROW(tf::test::run_ffmpeg(
          {"-loglevel", "error", "-xerror", "-i", r->out, "-map", "0:a", "-f", "null", "-"}));
      EXPECT_NEAR(facts.duration, 1.5, 0.15);
    }
  }
  // Nothing of the Ogg comments' files is left behind.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(root / "cache" / "covers", ec)) << ec.message();
}

TEST_F(Library, ACoverTheProbeSawIsTakenOnlyWhileTheFileIsTheOneProbed) {
  // Each file is probed, then its place is taken by the other file before it converts: the
  // output holds the cover of the file that is there then.
  const Covered covered = make_covered(root / "covered", "song.flac", "jpg", {"-c:a", "flac"});
  const fs::path plain = root / "plain" / "song.flac";
  fs::create_directories(plain.parent_path());
  tf::test::run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=1.5", "-c:a",
                        "flac", plain.string()});
  struct Case {
    const char* what;
    fs::path probed, converted;
    std::optional<std::string> picture;
  } cases[] = {
      {"the file as probed", covered.file, covered.file, covered.picture},
      {"a cover probed, none there now", covered.file, plain, std::nullopt},
      {"no cover probed, one there now", plain, covered.file, covered.picture},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = root / "in" / ("source " + std::to_string(++id) + ".flac");
    fs::create_directories(source.parent_path());
    fs::copy_file(c.probed, source);
    tf::CoverMemo memo;
    (void)tf::probe_file(source, engine, tf::kProbeTimeLimit, &memo);
    ASSERT_TRUE(memo.recall(source));
    if (c.converted != c.probed) {
      // Another file in its place: another size, and a later time even on a coarse clock.
      fs::remove(source);
      fs::copy_file(c.converted, source);
      fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
      EXPECT_FALSE(memo.recall(source));
    }
    auto r = run({id, source.string(), 0, 1.5}, options("mp3"), &memo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(picture_of(r->out), c.picture);
  }
}

// A tag editor removes the cover, rewriting the file in place (same file, same size, the
// modification time put back): what the probe saw no longer holds, and the file converts
// without a picture, never as a file with "no sound".
TEST_F(Library, AFileRewrittenInPlaceWithoutItsCoverConvertsWithoutIt) {
  const std::vector<Covered> sources = {
      make_covered(root / "in", "song.mp3", "png", {"-c:a", "libmp3lame", "-id3v2_version", "3"}),
      make_covered(root / "in", "song.flac", "png", {"-c:a", "flac"}),
      make_covered(root / "in", "song.m4a", "png", {"-c:a", "aac"}),
  };
  std::uint64_t id = 0;
  for (const Covered& source : sources) {
    SCOPED_TRACE(source.file.filename().string());
    tf::CoverMemo memo;
    (void)tf::probe_file(source.file, engine, tf::kProbeTimeLimit, &memo);
    ASSERT_TRUE(memo.recall(source.file).value_or(std::nullopt));
    const fs::path plain = root / "plain" / source.file.filename();
    fs::create_directories(plain.parent_path());
    tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-i", source.file.string(), "-map", "0:a",
                          "-c", "copy", plain.string()});
    // The same size as before: the engine reads past the zeros at the end.
    std::string bytes = tf::test::read_file(plain);
    const std::uintmax_t size = fs::file_size(source.file);
    ASSERT_LT(bytes.size(), size);
    bytes.resize(size, '\0');
    const fs::file_time_type modified = fs::last_write_time(source.file);
    const std::optional<tf::platform::FileId> inode = tf::platform::file_id(source.file);
    tf::test::write_file(source.file, bytes);
    fs::last_write_time(source.file, modified);
    ASSERT_EQ(tf::platform::file_id(source.file), inode) << "rewritten in place";
    auto r = run({++id, source.file.string(), 0, 1.5}, options("mp3"), &memo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(picture_of(r->out));
  }
}

// A cover that the memo holds for the file as it is, but that the engine does not find under
// its number (what a file changed without a trace would give): the engine is asked once more,
// and the output holds the cover the file really has.
TEST_F(Library, ACoverTheEngineDoesNotFindIsLookedForAgain) {
  const Covered covered = make_covered(root / "in", "song.flac", "png", {"-c:a", "flac"});
  for (const char* format : {"mp3", "m4a", "flac"}) {
    SCOPED_TRACE(format);
    tf::CoverMemo memo;
    const std::optional<tf::FileStamp> stamp = tf::file_stamp(covered.file);
    ASSERT_TRUE(stamp);
    memo.remember(covered.file, *stamp, tf::CoverPicture{.stream = 5, .codec = "png"});
    auto r = run({1, covered.file.string(), 0, 1.5}, options(format), &memo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(picture_of(r->out), covered.picture);
  }
}

TEST_F(Library, NoPictureWithoutTagsOrFromARealVideo) {
  const Covered covered = make_covered(root / "in", "song.flac", "jpg", {"-c:a", "flac"});
  // A video with sound: its picture is a real video stream, never a cover.
  const fs::path video = tf::test::copy_media(tf::test::Media::video_with_sound, root / "v.mp4");
  struct Case {
    fs::path source;
    const char* format;
    bool keep_tags;
  } cases[] = {
      {covered.file, "mp3", false}, {covered.file, "opus", false}, {covered.file, "wav", true},
      {covered.file, "wma", true},  {covered.file, "mka", true},   {video, "mp3", true},
      {video, "flac", true},        {video, "ogg", true},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " -> " + c.format);
    tf::JobOptions o = options(c.format);
    o.keep_tags = c.keep_tags;
    auto r = run({++id, c.source.string(), 0, 1.5}, o);
    ASSERT_TRUE(r) << r.error();
    const tf::test::FileFacts facts = tf::test::inspect(r->out);
    ASSERT_EQ(facts.streams.size(), 1u);
    EXPECT_EQ(facts.streams[0].type, "audio");
  }
}

// With the loudness evened, the cover is found in the measuring pass's description of the
// source; it must come out as it does without.
TEST_F(Library, AnEvenedFileKeepsItsCoverAndAVideoGivesNone) {
  const Covered covered = make_covered(root / "in", "song.flac", "jpg", {"-c:a", "flac"});
  const fs::path video = tf::test::copy_media(tf::test::Media::video_with_sound, root / "v.mp4");
  struct Case {
    fs::path source;
    const char* format;
    bool keep_tags, picture;
  } cases[] = {
      {covered.file, "mp3", true, true},
      {covered.file, "ogg", true, true},
      {covered.file, "mp3", false, false},
      {video, "flac", true, false},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " -> " + c.format);
    tf::JobOptions o = options(c.format);
    o.keep_tags = c.keep_tags;
    o.loudness = -16;
    auto r = run({++id, c.source.string(), 0, 1.5}, o);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->loudness);
    if (c.picture)
      EXPECT_EQ(picture_of(r->out), covered.picture);
    else
      EXPECT_FALSE(picture_of(r->out));
  }
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(root / "cache" / "covers", ec)) << ec.message();
}

TEST_F(Library, OutputsTakeThePlaceOfTheirFolderInTheOutputFolder) {
  const fs::path source = root / "in" / "01.wav";
  fs::create_directories(source.parent_path());
  tf::test::run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.5", source.string()});
  const fs::path out = root / "out";
  fs::create_directories(out);
  // A link inside the output folder that leads out of it, and one that stays inside.
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", out / "Away");
  fs::create_directories(out / "real");
  fs::create_directory_symlink(out / "real", out / "Near");
  tf::test::write_file(out / "Taken", "a file where a folder would go");
  struct Case {
    const char* what;
    fs::path folder;
    bool keep_folders;
    bool next_to_source;
    std::string expected;  // the output relative to the output folder, or the error
  } cases[] = {
      {"the tree", "Lib/Артист/Album A", true, false, "Lib/Артист/Album A/01.wav"},
      {"the same file again: a free name in that folder", "Lib/Артист/Album A", true, false,
       "Lib/Артист/Album A/01 (1).wav"},
      {"another album, the same name", "Lib/Артист/Album B", true, false,
       "Lib/Артист/Album B/01.wav"},
      {"names cleaned as file names are; dots alone never climb", "Lib/a:b/. ./../.. .", true,
       false, "Lib/a_b/_/_/_/01.wav"},
      {"a link that stays inside", "Near/x", true, false, "Near/x/01.wav"},
      {"a link that leads out", "Away/x", true, false,
       "Can't create the folder " + (out / "Away").string()},
      {"a file in the way", "Taken/x", true, false,
       "Can't create the folder " + (out / "Taken").string()},
      {"switched off", "Lib/Артист/Album A", false, false, "01.wav"},
      {"next to the source", "Lib/Артист/Album A", true, true, "../in/01 (1).wav"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    tf::JobOptions o = options("wav");
    o.keep_folders = c.keep_folders;
    if (c.next_to_source) o.folder.reset();
    tf::Item item{++id, source.string(), 0, 0.5};
    item.folder = c.folder;
    auto r = run(item, o);
    if (!c.expected.starts_with("Can't")) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(fs::path(r->out).lexically_relative(out).string(), c.expected) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.expected) << c.what;
    }
  }
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  EXPECT_TRUE(fs::is_regular_file(out / "Taken"));
}

TEST(CoverPieces, ThePictureCommentIsTheStandardBlock) {
  // A picture of three bytes: type 3, "image/png", no description, 2x1, 24 bits, 3 bytes.
  std::optional<std::string> block = tf::picture_block("abc", "image/png", 2, 1);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, "AAAAAwAAAAlpbWFnZS9wbmcAAAAAAAAAAgAAAAEAAAAYAAAAAAAAAANhYmM=");
  EXPECT_EQ(tf::picture_metadata_file("QUJD+/8=="),
            ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=QUJD+/8\\=\\=\n");
  // A FLAC block's length has 24 bits: a picture that cannot fit is left out.
  EXPECT_FALSE(tf::picture_block(std::string(16 << 20, 'x'), "image/jpeg", 0, 0));
}

TEST(CoverPieces, TheArgumentsMapOnlyThePictureStream) {
  tf::JobOptions o;
  o.format = tf::find_format("mp3");
  o.bitrate = 192;
  auto joined = [](const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
  };
  const tf::Item item{1, "/in/a.flac", 0, 1};
  const std::string mp3 =
      joined(tf::engine_args(item, o, "/in/a.flac", "/out/a.mp3", {.stream = 2}));
  EXPECT_NE(mp3.find("-i /in/a.flac -map 0:a:0 -map 0:2 -sn -dn -map_metadata 0"),
            std::string::npos)
      << mp3;
  EXPECT_NE(mp3.find("-c:a libmp3lame -c:v copy -disposition:v:0 attached_pic -b:a 192k"),
            std::string::npos)
      << mp3;
  o.format = tf::find_format("opus");
  const std::string ogg =
      joined(tf::engine_args(item, o, "/in/a.flac", "/out/a.opus", {.metadata_file = "/w/m.txt"}));
  EXPECT_NE(ogg.find("-i /in/a.flac -f ffmetadata -i /w/m.txt -map 0:a:0 -vn -sn -dn "
                     "-map_metadata 0 -map_metadata 0:s:a:0 -map_metadata:s:a:0 1:g"),
            std::string::npos)
      << ogg;
  // Tags off: no picture in any form.
  o.keep_tags = false;
  const std::string off = joined(
      tf::engine_args(item, o, "/in/a.flac", "/out/a.opus", {.stream = 2, .metadata_file = "/m"}));
  EXPECT_EQ(off.find("ffmetadata"), std::string::npos) << off;
  EXPECT_EQ(off.find("0:2"), std::string::npos) << off;
  EXPECT_NE(off.find("-vn"), std::string::npos) << off;
}

}  // namespace

// One file into many tracks through the real engine: a lossless image made here (a tone of its
// own pitch per track) cut by its sheet in every encoding, compared sample for sample with the
// source; several FILE lines; a sheet inside a FLAC file; chapters of an M4B and an MKA into
// MP3 and Opus; hostile sheets; and a split that is cancelled or fails leaving no part.
#include "convert/split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "formats/catalogue.h"
#include "platform/process.h"
#include "probe/parts.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::Json;

namespace {

// The sheet tests rely on this rate dividing evenly by the 75 frames a second of a cue sheet:
// 44100 / 75 = 588 samples a frame, so an INDEX time falls on a whole sample.
constexpr int kRate = 44100;
constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo

// Latin-1 letters in UTF-8 as single bytes (Windows-1252 agrees with Latin-1 on them).
std::string latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Only the lead byte 0xC3 is folded, which covers U+00C0 to U+00FF: é is C3 A9, and 0xC0 |
    // (0xA9 & 0x3F) gives E9. Other bytes pass through unchanged, so text with characters beyond
    // that range doesn't come out as Latin-1.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Takes the output of latin1(), not UTF-8: a Latin-1 byte equals its code point, so adding a zero
// high byte makes a correct UTF-16 unit. An é still in UTF-8 would turn into two characters.
std::string utf16le(std::string_view latin) {
  std::string out = "\xFF\xFE";
  for (char c : latin) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a split reads it. An existing file is replaced, which lets a loop rewrite the same sheet.
  std::ofstream(p, std::ios::binary) << bytes;
}

// The decoded sound of a file as 16-bit stereo samples.
std::string pcm(const fs::path& file, const fs::path& scratch) {
  // The output is headerless, so byte offset / kFrameBytes is the sample position and substr() on
  // the result cuts sound exactly. The -y option lets callers reuse one scratch file for part
  // after part.
  tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-i", file.string(), "-map", "0:a:0", "-f",
                        "s16le", "-ac", "2", "-ar", std::to_string(kRate), scratch.string()});
  return read_all(scratch);
}

// The engine's own view of a file's tags and first audio stream (ffprobe, as JSON).
Json probe_json(const fs::path& file) {
  const std::string cmd =
      "ffprobe -v error -show_entries format_tags:stream=duration_ts,duration,sample_rate"
      ":stream_tags -select_streams a:0 -of json '" +
      file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p) pclose(p);
  return Json::parse(out);
}

// A tag of the file or its first stream (Ogg and Opus keep theirs on the stream).
std::string tag(const Json& facts, const std::string& key) {
  // The file's tags are searched before the stream's and the first match wins. Keys are compared
  // without case, since containers differ in how they spell them. A missing tag gives an empty
  // string, the same as an empty one.
  std::vector<Json> places = {facts.value("format", Json::object()).value("tags", Json::object())};
  if (facts.contains("streams") && !facts["streams"].empty())
    places.push_back(facts["streams"][0].value("tags", Json::object()));
  for (const Json& tags : places)
    for (const auto& [k, v] : tags.items())
      if (tf::text::ascii_lower(k) == tf::text::ascii_lower(key)) return v.get<std::string>();
  return {};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that was never made counts as empty, so the tests can ask for no outputs whether or
  // not the run created it.
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  // Directory order is unspecified; sorting puts the numbered names in track order, so made[k] is
  // track k + 1.
  std::sort(out.begin(), out.end());
  return out;
}

// The image: 3 s at 440 Hz, 2.5 s at 660 Hz, 2 s at 880 Hz, FLAC, 44.1 kHz stereo.
const std::string kTones =
    "sine=f=440:d=3:r=44100[a];sine=f=660:d=2.5:r=44100[b];sine=f=880:d=2:r=44100[c];"
    "[a][b][c]concat=n=3:v=0:a=1,aformat=channel_layouts=stereo:sample_fmts=s16";
constexpr std::size_t kImageSamples = 330750;  // 7.5 s

// Track one has a hidden pregap (INDEX 00 to 01), track two a pregap that ends track one.
std::string album_sheet(const std::string& file) {
  // The last field of a time counts frames of 1/75 s: 00:02:60 is 2.8 s and 00:05:37 is about
  // 5.493 s. Tracks one and three have no PERFORMER of their own, so the album's must reach their
  // tags. The text is UTF-8; the encoding test converts it.
  return "REM GENRE \"Chanson\"\r\nREM DATE 1987\r\nPERFORMER \"Les Testeurs\"\r\n"
         "TITLE \"Été à Noël\"\r\nFILE \"" +
         file +
         "\" WAVE\r\n"
         "  TRACK 01 AUDIO\r\n    TITLE \"Ouverture\"\r\n    ISRC FRZ039800212\r\n"
         "    INDEX 00 00:00:00\r\n    INDEX 01 00:00:30\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"Deuxième\"\r\n    PERFORMER \"Invitée\"\r\n"
         "    INDEX 00 00:02:60\r\n    INDEX 01 00:03:00\r\n"
         "  TRACK 03 AUDIO\r\n    TITLE \"Troisième\"\r\n    INDEX 01 00:05:37\r\n";
}

// Each test gets a new fixture, with its own folder and an empty history. A test builds a source
// under in/, usually with a sheet beside it, calls split() to run the real conversion into out/,
// then checks the result, the files found there and their decoded sound or tags.
class Split : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  fs::path make_image(const fs::path& to, const std::string& graph = kTones,
                      const std::vector<std::string>& extra = {}) {
    fs::create_directories(to.parent_path());
    std::vector<std::string> a = {"-loglevel", "error", "-y", "-filter_complex", graph};
    // The extra arguments go between the graph and the output path, so ffmpeg applies them to the
    // output, except those that precede an -i among them, which describe that input.
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(to.string());
    tf::test::run_ffmpeg(a);
    return to;
  }

  // The wanted argument has three states: true asks for a split, false refuses one, and nullopt
  // leaves the choice to the converter's default for that kind of source. The duration must fit
  // the source; 7.5 is that of the kTones image.
  tf::Result<tf::JobResult> split(const fs::path& source, const char* format,
                                  std::optional<bool> wanted = true, double duration = 7.5,
                                  const tf::platform::CancelFlag* cancel = nullptr) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format(format);
    o.bitrate = o.format->default_br;
    tf::Item item{1, source.string(), 0, duration};
    item.split = wanted;
    // Stands in when the caller passes no flag. Nothing sets it, so such a run can't be cancelled,
    // even after an earlier run in the same test was.
    tf::platform::CancelFlag never;
    return tf::convert_split(item, o, cancel ? *cancel : never,
                             {.events = channel,
                              .engine = engine,
                              .output_names = names,
                              .history = history,
                              .unfinished = &unfinished,
                              .work_folder = root / "covers"});
  }

  // Declared first because the members below build their paths from it. Members are destroyed in
  // reverse order, so the folder outlives the history and the record of unfinished outputs kept in
  // it.
  tf::test::TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
  tf::UnfinishedOutputs unfinished{root / "data"};
};

}  // namespace

TEST_F(Split, AnImageCutsSampleExactlyByItsSheetInEveryEncoding) {
  const fs::path source = make_image(root / "in" / "image.flac");
  const std::string whole = pcm(source, root / "whole.raw");
  // Stops here if the source isn't exactly as long as expected, since each offset below is counted
  // from it.
  ASSERT_EQ(whole.size(), kImageSamples * kFrameBytes);
  const std::string sheet = album_sheet("image.wav");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", sheet},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + sheet},
      {"UTF-16", utf16le(latin1(sheet))},
      {"Windows-1252", latin1(sheet)},
  };
  // Where the cuts fall: INDEX 01 of tracks two and three (3 s, then 5 s 37 frames).
  const std::size_t cuts[] = {0, 3 * kRate, (5 * 75 + 37) * 588, kImageSamples};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "out");
    write(root / "in" / "image.cue", c.bytes);
    auto r = split(source, "flac");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->parts, 3u);
    const fs::path album = root / "out" / "Été à Noël";
    EXPECT_EQ(r->out, album.string());
    const std::vector<fs::path> made = files_in(root / "out");
    ASSERT_EQ(made, (std::vector<fs::path>{album / "01 Ouverture.flac", album / "02 Deuxième.flac",
                                           album / "03 Troisième.flac"}));
    std::size_t total = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string part = pcm(made[k], root / "part.raw");
      const std::size_t samples = cuts[k + 1] - cuts[k];
      EXPECT_EQ(part.size(), samples * kFrameBytes) << made[k];
      // Comparing inside EXPECT_TRUE keeps a failure message to the file name instead of printing
      // hundreds of kilobytes of raw samples.
      EXPECT_TRUE(part == whole.substr(cuts[k] * kFrameBytes, samples * kFrameBytes)) << made[k];
      total += part.size() / kFrameBytes;
    }
    EXPECT_EQ(total, kImageSamples);
    const Json second = probe_json(made[1]);
    EXPECT_EQ(tag(second, "title"), "Deuxième");
    EXPECT_EQ(tag(second, "artist"), "Invitée");
    EXPECT_EQ(tag(second, "album"), "Été à Noël");
    EXPECT_EQ(tag(second, "track"), "2/3");
    EXPECT_EQ(tag(second, "genre"), "Chanson");
    EXPECT_EQ(tag(second, "date"), "1987");
    EXPECT_EQ(tag(probe_json(made[0]), "ISRC"), "FRZ039800212");
    EXPECT_EQ(tag(probe_json(made[0]), "artist"), "Les Testeurs");
  }
  // Every part is in the history (each run wrote the same three names again).
  EXPECT_EQ(history.list().size(), 3u);
}

TEST_F(Split, SeveralFileLinesCutEachFileByItsOwnTracks) {
  // Track three's pregap is the end of the first file; its sound starts the second.
  const fs::path one = make_image(root / "in" / "one.wav",
                                  "sine=f=440:d=2:r=44100[a];"
                                  "sine=f=550:d=2:r=44100[b];"
                                  "[a][b]concat=n=2:v=0:a=1",
                                  {"-c:a", "pcm_s16le"});
  const fs::path two = make_image(root / "in" / "two.wav",
                                  "sine=f=660:d=2:r=44100[a];"
                                  "sine=f=770:d=2:r=44100[b];"
                                  "[a][b]concat=n=2:v=0:a=1",
                                  {"-c:a", "pcm_s16le"});
  write(root / "in" / "double.cue",
        "TITLE \"Double\"\nFILE \"one.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"A\"\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nTITLE \"B\"\nINDEX 01 00:02:00\nTRACK 03 AUDIO\nTITLE \"C\"\n"
        "INDEX 00 00:03:50\nFILE \"two.wav\" WAVE\nINDEX 01 00:00:00\n"
        "TRACK 04 AUDIO\nTITLE \"D\"\nINDEX 01 00:02:00\n");
  // One call per source file, both reading the same sheet and writing to the same album folder, so
  // out/ isn't cleared between them. The first makes tracks 1 and 2, the second 3 and 4.
  ASSERT_TRUE(split(one, "flac", true, 4));
  ASSERT_TRUE(split(two, "flac", true, 4));
  const fs::path album = root / "out" / "Double";
  const std::vector<fs::path> made = files_in(album);
  ASSERT_EQ(made, (std::vector<fs::path>{album / "01 A.flac", album / "02 B.flac",
                                         album / "03 C.flac", album / "04 D.flac"}));
  for (const fs::path& p : made) {
    // FLAC counts duration_ts in samples, so 2 s is 88200. Track B reaches this only if it keeps
    // the sound from 00:03:50 (about 3.67 s) to the end of one.wav, where track C's pregap lies.
    EXPECT_EQ(probe_json(p)["streams"][0]["duration_ts"], 2 * kRate) << p;
    // Dropping the one-digit track number leaves the total, which counts the whole sheet's four
    // tracks, not the two cut from each file.
    EXPECT_EQ(tag(probe_json(p), "track").substr(1), "/4") << p;
  }
}

TEST_F(Split, ASheetInsideAFlacFileAndTheDefaultOfEachKind) {
  const std::string sheet =
      "TITLE \"Inside\"\nFILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"Un\"\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nTITLE \"Deux\"\nINDEX 01 00:03:00\n";
  // No .cue file is written beside this source, so the sheet can come only from its tag. Its FILE
  // line names x.wav, which doesn't have to match the FLAC file.
  const fs::path source =
      make_image(root / "in" / "inside.flac", kTones, {"-metadata", "CUESHEET=" + sheet});
  // Not told: an image is split.
  auto r = split(source, "mp3", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->parts, 2u);
  const std::vector<fs::path> made = files_in(root / "out");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1], root / "out" / "Inside" / "02 Deux.mp3");
  const Json facts = probe_json(made[1]);
  EXPECT_EQ(tag(facts, "title"), "Deux");
  EXPECT_EQ(tag(facts, "cuesheet"), "");  // the image's sheet stays with the image
  // Told not to: one output.
  fs::remove_all(root / "out");
  r = split(source, "mp3", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->parts, 0u);
  EXPECT_EQ(files_in(root / "out"), std::vector<fs::path>{root / "out" / "inside.mp3"});
}

TEST_F(Split, ChaptersOfAnAudiobookAndARecordingIntoMp3AndOpus) {
  // Times are in milliseconds, so each chapter lasts 2.5 s and the three fill the 7.5 s image.
  write(root / "chapters.txt",
        ";FFMETADATA1\ntitle=The Book\nartist=Reader\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Opening\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=5000\ntitle=Middle\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=7500\ntitle=Ending\n");
  struct Case {
    const char* name;
    std::vector<std::string> codec;
  } sources[] = {{"book.m4b", {"-c:a", "aac", "-b:a", "96k"}}, {"concert.mka", {"-c:a", "flac"}}};
  for (const Case& s : sources) {
    // The tones come from the filter graph, not from an -i, so the chapters file is input 0, and
    // both map options take the title, artist and chapters from it.
    std::vector<std::string> extra = {
        "-f", "ffmetadata",    "-i", (root / "chapters.txt").string(), "-map_metadata",
        "0",  "-map_chapters", "0"};
    extra.insert(extra.end(), s.codec.begin(), s.codec.end());
    const fs::path source = make_image(root / "in" / s.name, kTones, extra);
    // Not told: chapters are not split.
    tf::Item probe_item{1, source.string(), 0, 7.5};
    EXPECT_FALSE(tf::may_split(probe_item)) << s.name;
    for (const char* format : {"mp3", "opus"}) {
      SCOPED_TRACE(std::string(s.name) + " into " + format);
      fs::remove_all(root / "out");
      auto r = split(source, format);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->parts, 3u);
      // Named after the source (a sheet's album title names an image's folder).
      const fs::path album = root / "out" / fs::path(s.name).stem();
      const std::string ext = std::string(".") + format;
      const std::vector<fs::path> made = files_in(root / "out");
      ASSERT_EQ(made,
                (std::vector<fs::path>{album / ("01 Opening" + ext), album / ("02 Middle" + ext),
                                       album / ("03 Ending" + ext)}));
      for (const fs::path& p : made) {
        const Json facts = probe_json(p);
        const double seconds = std::stod(facts["streams"][0]["duration"].get<std::string>());
        // Lossy encoders pad their first and last frames (tens of milliseconds).
        EXPECT_NEAR(seconds, 2.5, 0.1) << p;
        EXPECT_EQ(tag(facts, "artist"), "Reader") << p;
        EXPECT_EQ(tag(facts, "album"), "The Book") << p;
      }
      EXPECT_EQ(tag(probe_json(made[2]), "track"), "3/3");
    }
  }
}

TEST_F(Split, AHostileSheetConvertsTheFileWhole) {
  const fs::path source = make_image(root / "in" / "image.flac");
  std::string many = "FILE \"image.flac\" WAVE\n";
  for (int k = 0; k < 10000; ++k) many += "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  // In turn: 10 MiB of filler, 10000 tracks with one number and start, a second track starting
  // before the first, a start at 20 minutes in a 7.5 s image, and a FILE line naming some other
  // path. Each must fall back to one whole output, with no error.
  const std::string sheets[] = {
      "FILE \"image.flac\" WAVE\n" + std::string(10 << 20, 'x'),
      many,
      "FILE \"image.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\n"
      "INDEX 01 00:01:00\n",
      "FILE \"image.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
      "INDEX 01 20:00:00\n",
      "FILE \"../../etc/passwd\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
      "INDEX 01 00:01:00\n",
  };
  for (const std::string& sheet : sheets) {
    // Only the start of the sheet goes into the trace, as the first one is over 10 MiB long.
    SCOPED_TRACE(sheet.substr(0, 60));
    fs::remove_all(root / "out");
    write(root / "in" / "image.cue", sheet);
    auto r = split(source, "flac", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->parts, 0u);
    EXPECT_EQ(files_in(root / "out"), std::vector<fs::path>{root / "out" / "image.flac"});
  }
}

TEST_F(Split, ACancelledOrFailedSplitLeavesNoPart) {
  const fs::path source =
      tf::test::copy_media(tf::test::Media::long_tone, root / "in" / "long.wav");
  write(root / "in" / "long.cue",
        "FILE \"long.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
        "INDEX 01 01:00:00\nTRACK 03 AUDIO\nINDEX 01 02:00:00\n");
  tf::platform::CancelFlag flag;
  // Cancelling at the first progress event, not before the call, means the run is under way and
  // may have output to clear.
  events->on_deliver([&](const Json& e) {
    if (e["type"] == "progress") flag.set();  // the engine is writing
  });
  auto r = split(source, "mp3", true, 240, &flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_TRUE(files_in(root / "out").empty());
  EXPECT_FALSE(fs::exists(root / "out" / "long"));  // the album's folder, made for it, went too
  // The handler refers to the local flag, so it is removed before the next run sends events and
  // before the flag goes out of scope.
  events->on_deliver({});

  // A disk that takes no more than a part: the engine fails partway, and the parts it had
  // written go too.
  {
    // The limit is 204800 bytes, about 1.2 s of 44.1 kHz 16-bit stereo, while the sheet's tracks
    // last a minute or more. The inner scope lifts it before the checks run.
    tf::test::ScopedFileSizeLimit no_room(200 << 10);
    r = split(source, "wav", true, 240);
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(files_in(root / "out").empty());
  EXPECT_EQ(history.list(), Json::array());
}

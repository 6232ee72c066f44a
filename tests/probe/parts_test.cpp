// CUE sheets and a file's parts: the sheet's text in every encoding a ripper writes, the
// sheet's fields, the faults a hostile sheet holds, which sheet belongs to which file, and
// the parts a probe record carries.
#include "probe/parts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/location.h"
#include "probe/cue.h"
#include "probe/probe.h"
#include "support/media.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::CueFault;
using tf::Json;
using tf::test::TempDir;

namespace {

// The stream is a temporary, so the file is flushed and closed before this returns and the code
// under test sees all its bytes. Binary mode keeps "\n" and the bytes of a FLAC file as given.
// Empty `bytes` still leave an empty file, enough where only the name counts.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Widens each byte to one 16-bit unit with a zero high byte, so the input must be Latin-1: 0xE9
// becomes E9 00 in little endian and 00 E9 in big endian. UTF-8 input would come out as two wrong
// letters for each accented one.
std::string utf16(std::string_view ascii_or_latin1, bool little, bool mark) {
  std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (char c : ascii_or_latin1) {
    const char lo = c, hi = 0;
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

// At 75 frames a second the tracks start (INDEX 01) at frames 30, 225 and 375, and track two's
// pregap (INDEX 00) is at 210. Several tests count on these numbers, on track three having an
// unquoted title and no performer, and on the FILE line naming image.flac.
const std::string kAlbum =
    "REM GENRE \"Chanson\"\r\n"
    "REM DATE 1987\r\n"
    "REM COMMENT \"ExactAudioCopy v1.0\"\r\n"
    "CATALOG 0123456789012\r\n"
    "PERFORMER \"Les Testeurs\"\r\n"
    "TITLE \"Premier Album\"\r\n"
    "FILE \"image.flac\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"Ouverture\"\r\n"
    "    SONGWRITER \"Quelqu'un\"\r\n"
    "    ISRC FRZ039800212\r\n"
    "    INDEX 00 00:00:00\r\n"
    "    INDEX 01 00:00:30\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    TITLE \"Deuxième\"\r\n"
    "    PERFORMER \"Une Invitée\"\r\n"
    "    FLAGS DCP\r\n"
    "    INDEX 00 00:02:60\r\n"
    "    INDEX 01 00:03:00\r\n"
    "  TRACK 03 AUDIO\r\n"
    "    TITLE Sans guillemets\r\n"
    "    INDEX 01 00:05:00\r\n";

// A report as the engine gives it for an image of `seconds`.
tf::ProbeReport report_of(double seconds) {
  tf::ProbeReport r;
  r.duration = seconds;
  // One audio track makes the report that of a file with sound; the empty string is an unknown bit
  // rate and the nullopt an unknown language.
  r.tracks.push_back({"flac", "44100 Hz", "stereo", "", std::nullopt});
  return r;
}

// A FLAC file's CUESHEET metadata block (as a ripper writes it) for tracks starting at these
// samples, each with one index and, when given, its ISRC, then the lead-out at `end`.
std::string cuesheet_block(const std::vector<std::uint64_t>& starts,
                           const std::vector<std::string>& isrcs, std::uint64_t end) {
  // The fixed part takes 128 + 8 + 1 + 258 + 1 = 396 bytes. A track takes 36 more and its index
  // 12, the lead-out 36 without an index, so three tracks give 396 + 3 * 48 + 36 = 576 bytes.
  std::string b(128, '\0');  // media catalog number
  auto be64 = [&b](std::uint64_t v) {
    // FLAC stores its numbers most significant byte first; the cast keeps the low eight bits of
    // each shift.
    for (int k = 7; k >= 0; --k) b += static_cast<char>(v >> (8 * k));
  };
  be64(88200);                  // lead-in samples
  b += '\x80';                  // a CD
  b += std::string(258, '\0');  // reserved
  // The lead-out counts as a track in this format, so three starts are written as 4.
  b += static_cast<char>(starts.size() + 1);
  // Runs one past the last start: that extra pass writes the lead-out, and `starts[k]` is not read
  // in it.
  for (std::size_t k = 0; k <= starts.size(); ++k) {
    const bool lead_out = k == starts.size();
    be64(lead_out ? end : starts[k]);
    // 170 is the lead-out's track number on a CD; the others count from 1.
    b += static_cast<char>(lead_out ? 170 : k + 1);
    // `isrcs` may be shorter than `starts`. A missing code becomes twelve zero bytes, since the
    // field has a fixed width and a shorter one would shift all that follows.
    std::string isrc = k < isrcs.size() ? isrcs[k] : "";
    isrc.resize(12, '\0');
    b += isrc;
    b += std::string(14, '\0');  // audio track, no pre-emphasis; reserved
    b += static_cast<char>(lead_out ? 0 : 1);
    if (!lead_out) {
      // An index offset is relative to its track's start, not to the file, hence zero.
      be64(0);  // INDEX 01 at the track's start
      b += '\x01';
      b += std::string(3, '\0');
    }
  }
  std::string header(4, '\0');
  // The top bit, which marks the last metadata block, stays clear, so another block has to follow
  // wherever this one is inserted.
  header[0] = 5;  // CUESHEET, not the last block
  // A 24-bit big-endian length that leaves out these four header bytes: 576 is written as 00 02
  // 40.
  header[1] = static_cast<char>(b.size() >> 16);
  header[2] = static_cast<char>(b.size() >> 8);
  header[3] = static_cast<char>(b.size());
  return header + b;
}

}  // namespace

// Each form must come out as the same UTF-8 without a byte order mark. In the surrogate check,
// D83D DCB5 joins to 0x10000 + 0x3D * 0x400 + 0xB5 = U+1F4B5, while the lone D800 becomes U+FFFD.
// That input is built with an explicit length because it holds a zero byte.
TEST(CueText, EveryEncodingOfASheetReadsTheSame) {
  const std::string utf8 = "TITLE \"Café Noël\"\n";
  const std::string latin1 = "TITLE \"Caf\xE9 No\xEBl\"\n";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-16 little endian with its mark", utf16(latin1, true, true)},
      {"UTF-16 big endian with its mark", utf16(latin1, false, true)},
      {"UTF-16 little endian without a mark", utf16(latin1, true, false)},
      {"Windows-1252", latin1},
  };
  for (const Case& c : cases) EXPECT_EQ(tf::cue_text(c.bytes), utf8) << c.what;
  // The code page's own letters in 0x80..0x9F, and its holes.
  EXPECT_EQ(tf::cue_text("\x80 \x9C \x81"), "€ œ \xEF\xBF\xBD");
  // Surrogate pairs in UTF-16, and a lone one.
  EXPECT_EQ(tf::cue_text(std::string("\xFF\xFE\x3D\xD8\xB5\xDC\x00\xD8", 8)),
            "\xF0\x9F\x92\xB5\xEF\xBF\xBD");
}

TEST(CueSheetReading, TheFieldsOfARippedAlbum) {
  const tf::CueRead read = tf::parse_cue(kAlbum);
  ASSERT_TRUE(read.sheet);
  const tf::CueSheet& s = *read.sheet;
  // TITLE and PERFORMER belong to the album before the first TRACK line and to the current track
  // after it.
  EXPECT_EQ(s.title, "Premier Album");
  EXPECT_EQ(s.performer, "Les Testeurs");
  EXPECT_EQ(s.genre, "Chanson");
  EXPECT_EQ(s.date, "1987");
  EXPECT_EQ(s.catalog, "0123456789012");
  ASSERT_EQ(s.files, std::vector<std::string>{"image.flac"});
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].title, "Ouverture");
  EXPECT_EQ(s.tracks[0].songwriter, "Quelqu'un");
  EXPECT_EQ(s.tracks[0].isrc, "FRZ039800212");
  EXPECT_EQ(s.tracks[0].pregap, 0u);
  EXPECT_EQ(s.tracks[0].start, 30u);
  EXPECT_EQ(s.tracks[1].title, "Deuxième");
  EXPECT_EQ(s.tracks[1].performer, "Une Invitée");
  // 00:02:60 is 2 * 75 + 60 = 210 frames, 15 before the track's start at 225.
  EXPECT_EQ(s.tracks[1].pregap, 2u * 75 + 60);
  EXPECT_EQ(s.tracks[1].start, 3u * 75);
  // Without quotes the title runs to the end of the line, blanks included, and the carriage return
  // is not part of it.
  EXPECT_EQ(s.tracks[2].title, "Sans guillemets");
  EXPECT_EQ(s.tracks[2].start, 5u * 75);
}

TEST(CueSheetReading, SeveralFilesAndTracksThatAreNotSound) {
  const tf::CueRead read = tf::parse_cue(
      "FILE \"one.wav\" WAVE\n"
      "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nINDEX 01 01:00:00\n"
      "TRACK 03 AUDIO\nINDEX 00 02:00:00\n"
      "FILE \"two.wav\" WAVE\n"
      "INDEX 01 00:00:00\n"
      "TRACK 04 MODE1/2352\nINDEX 01 00:10:00\n"
      "TRACK 05 AUDIO\nINDEX 01 00:20:00\n");
  ASSERT_TRUE(read.sheet);
  ASSERT_EQ(read.sheet->files.size(), 2u);
  ASSERT_EQ(read.sheet->tracks.size(), 4u);  // the data track is not sound
  EXPECT_EQ(read.sheet->tracks[1].file, 0u);
  // Its pregap ends the first file; the track itself starts the second.
  EXPECT_EQ(read.sheet->tracks[2].file, 1u);
  EXPECT_EQ(read.sheet->tracks[2].start, 0u);
  // The number comes from the sheet, not from the position: with data track 4 dropped, the fourth
  // entry is track 5.
  EXPECT_EQ(read.sheet->tracks[3].number, 5);
}

TEST(CueSheetReading, HostileSheetsFailAtTheirFault) {
  std::string many = "FILE \"a.wav\" WAVE\n";
  for (int k = 0; k < 10000; ++k)
    many += "TRACK " + std::to_string(k % 99 + 1) + " AUDIO\nINDEX 01 " + std::to_string(k) +
            ":00:00\n";
  const std::string head = "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\n";
  struct Case {
    const char* what;
    std::string sheet;
    CueFault::Kind kind;
    // A fault in one line is expected at that line, one that shows only over a whole track at its
    // TRACK line: starts out of order give 4, not 5, the line of the later INDEX. Zero stands for
    // the sheet as a whole, as when it is too large or has no track.
    std::size_t line;
  } cases[] = {
      {"10 MB", std::string(10 << 20, ' '), CueFault::Kind::too_large, 0},
      {"10,000 tracks", many, CueFault::Kind::too_many_tracks, 200},
      {"75 frames", head + "INDEX 01 00:00:75\n", CueFault::Kind::invalid, 3},
      {"60 seconds", head + "INDEX 01 00:60:00\n", CueFault::Kind::invalid, 3},
      {"not a time", head + "INDEX 01 1:2\n", CueFault::Kind::invalid, 3},
      {"a time with a sign", head + "INDEX 01 -1:00:00\n", CueFault::Kind::invalid, 3},
      {"a track before any file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", CueFault::Kind::invalid,
       1},
      {"a track without its start", head + "INDEX 00 00:00:00\nTRACK 02 AUDIO\n",
       CueFault::Kind::invalid, 2},
      {"starts out of order", head + "INDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
       CueFault::Kind::invalid, 4},
      {"a pregap after its start", head + "INDEX 01 00:10:00\nINDEX 00 00:20:00\n",
       CueFault::Kind::invalid, 2},
      {"two starts", head + "INDEX 01 00:10:00\nINDEX 01 00:20:00\n", CueFault::Kind::invalid, 4},
      {"track number 100", "FILE \"a.wav\" WAVE\nTRACK 100 AUDIO\n", CueFault::Kind::invalid, 2},
      {"no track at all", "FILE \"a.wav\" WAVE\nREM nothing\n", CueFault::Kind::invalid, 0},
      {"nothing", "", CueFault::Kind::invalid, 0},
      {"an open quote", "FILE \"a.wav WAVE\nTRACK 01 AUDIO\n", CueFault::Kind::invalid, 2},
  };
  for (const Case& c : cases) {
    const tf::CueRead read = tf::parse_cue(c.sheet);
    EXPECT_FALSE(read.sheet) << c.what;
    EXPECT_EQ(read.fault.kind, c.kind) << c.what;
    EXPECT_EQ(read.fault.line, c.line) << c.what;
  }
}

TEST(FileParts, TrackBoundsTakeThePregapIntoTheTrackBefore) {
  TempDir dir;
  write(dir / "image.flac", "not read");
  write(dir / "image.cue", kAlbum);
  // 7.5 seconds lies past the last start at 5 seconds; a sheet with times beyond the file's end is
  // refused.
  const tf::Parts p = tf::find_parts(dir / "image.flac", report_of(7.5));
  ASSERT_EQ(p.from, "cue");
  ASSERT_EQ(p.parts.size(), 3u);
  EXPECT_EQ(p.unit, 75u);
  // The hidden pregap before track one's INDEX 01 is track one's; track two's pregap ends
  // track one.
  EXPECT_EQ(p.parts[0].start, 0u);
  // The end is track two's INDEX 01 at 225, not its INDEX 00 at 210, so the parts meet without a
  // gap.
  EXPECT_EQ(p.parts[0].end, 3u * 75);
  EXPECT_EQ(p.parts[1].start, 3u * 75);
  EXPECT_EQ(p.parts[1].end, 5u * 75);
  EXPECT_EQ(p.parts[2].start, 5u * 75);
  // No end means up to the end of the file, which spares turning the duration into frames.
  EXPECT_FALSE(p.parts[2].end);
  EXPECT_EQ(p.parts[1].performer, "Une Invitée");
  EXPECT_EQ(p.parts[2].performer, "Les Testeurs");  // the album's, when the track has none
  EXPECT_EQ(p.album, "Premier Album");
  EXPECT_EQ(p.total, 3u);
  // Position times sample rate over unit: 375 * 44100 / 75 = 220500. Both rates here divide by 75
  // evenly, so a frame is a whole number of samples.
  EXPECT_EQ(tf::part_sample(5 * 75, 75, 44100), 5u * 44100);
  EXPECT_EQ(tf::part_sample(1, 75, 44100), 588u);
  EXPECT_EQ(tf::part_sample(1, 75, 96000), 1280u);
}

TEST(FileParts, WhichSheetBelongsToWhichFile) {
  const std::string two_files =
      "TITLE \"Double\"\n"
      "FILE \"CD1.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"A\"\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nTITLE \"B\"\nINDEX 01 00:02:00\n"
      "FILE \"cd2.WAV\" WAVE\nTRACK 03 AUDIO\nTITLE \"C\"\nINDEX 01 00:00:00\n"
      "TRACK 04 AUDIO\nTITLE \"D\"\nINDEX 01 00:03:00\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string probed;
    std::vector<std::string> titles;  // empty: the file has no parts
  } cases[] = {
      {"a sheet of another name names the file",
       {{"CD1.wav", ""}, {"cd2.wav", ""}, {"album.cue", two_files}},
       "CD1.wav",
       {"A", "B"}},
      {"the second FILE line, its case aside",
       {{"CD1.wav", ""}, {"cd2.wav", ""}, {"album.cue", two_files}},
       "cd2.wav",
       {"C", "D"}},
      {"the sheet shares the stem, its FILE line another extension",
       {{"image.flac", ""}, {"image.cue", kAlbum}, {"cover.jpg", ""}},
       "image.flac",
       {"Ouverture", "Deuxième", "Sans guillemets"}},
      {"NAME.cue",
       {{"x.ape", ""}, {"x.ape.cue", kAlbum}},
       "x.ape",
       {"Ouverture", "Deuxième", "Sans guillemets"}},
      {"two audio files share the stem: neither is the sheet's by stem",
       {{"image.wav", ""}, {"image.mp3", ""}, {"image.cue", kAlbum}},
       "image.wav",
       {}},
      {"a sheet of another stem names another file",
       {{"mine.flac", ""}, {"other.cue", kAlbum}},
       "mine.flac",
       {}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that no sheet or audio file of an earlier one can match.
    TempDir dir;
    for (const auto& [name, content] : c.files) write(dir / name, content);
    const tf::Parts p = tf::find_parts(dir / c.probed, report_of(10));
    std::vector<std::string> titles;
    for (const tf::Part& part : p.parts) titles.push_back(part.title);
    EXPECT_EQ(titles, c.titles) << c.what;
    // A sheet that belongs to another file is no fault, so it leaves no note.
    EXPECT_EQ(p.note, "") << c.what;
  }
  // Track numbers stay the sheet's, the total is the whole sheet's.
  TempDir dir;
  // CD1.wav is not in this folder, yet its two tracks still count in the total and in the
  // numbering.
  write(dir / "cd2.wav", "");
  write(dir / "a.cue", two_files);
  const tf::Parts p = tf::find_parts(dir / "cd2.wav", report_of(10));
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].number, 3);
  EXPECT_EQ(p.total, 4u);
}

// The sheet shares the file's stem, so it is looked at even when its FILE line names something
// else. The late start, 09:00:00, is 540 seconds into a file of 10.
TEST(FileParts, AHostileSheetLeavesTheFileWholeWithANote) {
  std::string many = "FILE \"image.wav\" WAVE\n";
  for (int k = 0; k < 10000; ++k)
    many += "TRACK 01 AUDIO\nINDEX 01 " + std::to_string(k) + ":00:00\n";
  struct Case {
    const char* what;
    std::string sheet;
    const char* note_part;
  } cases[] = {
      {"10 MB", "FILE \"image.wav\" WAVE\n" + std::string(10 << 20, ' '), "too large"},
      {"10,000 tracks", many, "more than 99 tracks"},
      {"indexes out of order",
       "FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 "
       "00:01:00\n",
       "line 4"},
      {"times past the end",
       "FILE \"image.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 "
       "09:00:00\n",
       "beyond the end"},
      {"a FILE line that climbs out",
       "FILE \"../../etc/passwd\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX "
       "01 00:01:00\n",
       "outside its folder"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write(dir / "image.wav", "");
    write(dir / "image.cue", c.sheet);
    tf::ProbeReport r = report_of(10);
    // These two chapters would split the file by themselves. Empty parts below therefore show that
    // a faulty sheet also rules out falling back to chapters.
    r.chapters = {{0, 5, "from the sheet's marks"}, {5, 10, "more"}};
    const tf::Parts p = tf::find_parts(dir / "image.wav", r);
    EXPECT_TRUE(p.parts.empty()) << c.what;
    EXPECT_NE(p.note.find(c.note_part), std::string::npos) << c.what << ": " << p.note;
    EXPECT_NE(p.note.find("image.cue"), std::string::npos) << c.what;
  }
}

TEST(FileParts, ChaptersCutAtTheirStarts) {
  TempDir dir;
  write(dir / "book.m4b", "");
  tf::ProbeReport r = report_of(30);
  // A gap between two marks is the end of the one before; a mark past the end marks nothing.
  r.chapters = {{1.5, 10, "Prologue"}, {12, 20, ""}, {20, 30, "End"}, {31, 40, "Nothing"}};
  const tf::Parts p = tf::find_parts(dir / "book.m4b", r);
  ASSERT_EQ(p.from, "chapters");
  ASSERT_EQ(p.parts.size(), 3u);
  EXPECT_EQ(p.unit, 1'000'000u);
  // The first part begins at 0 although its mark is at 1.5 seconds, so the sound before the first
  // mark is not lost.
  EXPECT_EQ(p.parts[0].start, 0u);
  // Chapters count in microseconds. The end is the next mark's start at 12 seconds, not this
  // chapter's own end at 10.
  EXPECT_EQ(p.parts[0].end, 12'000'000u);
  EXPECT_EQ(p.parts[1].title, "Chapter 2");
  // The mark at 31 seconds is past the 30-second end and dropped, which makes "End" the last part,
  // open to the end of the file.
  EXPECT_FALSE(p.parts[2].end);
  // One chapter is no split; marks out of order are not trusted.
  r.chapters = {{0, 30, "Only"}};
  EXPECT_TRUE(tf::find_parts(dir / "book.m4b", r).parts.empty());
  r.chapters = {{10, 20, "b"}, {0, 10, "a"}};
  EXPECT_TRUE(tf::find_parts(dir / "book.m4b", r).parts.empty());
}

TEST(FileParts, TheProbeRecordCarriesThePartsOfAnImageWithItsSheetInside) {
  TempDir dir;
  const fs::path image = dir / "inside.flac";
  const std::string sheet =
      "TITLE \"Inside\"\nFILE \"whatever.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"Un\"\nINDEX 01 "
      "00:00:00\nTRACK 02 AUDIO\nTITLE \"Deux\"\nINDEX 01 00:01:00\n";
  // The sheet travels as a tag inside the file, so it applies although its FILE line names a file
  // that does not exist.
  tf::test::run_ffmpeg({"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2",
                        "-metadata", "CUESHEET=" + sheet, image.string()});
  tf::EngineLocation engine{tf::test::real_engine(), dir / "engine"};
  const Json rec = tf::probe_file(image, engine);
  ASSERT_TRUE(rec.contains("parts")) << rec.dump();
  EXPECT_EQ(rec["parts_from"], "cue");
  EXPECT_EQ(rec["split"], true);
  // The record gives seconds, and the last part's open end is filled in with the file's duration,
  // 2.0.
  EXPECT_EQ(rec["parts"], Json::parse(R"([{"title":"Un","start":0.0,"end":1.0},)"
                                      R"({"title":"Deux","start":1.0,"end":2.0}])"));
  EXPECT_TRUE(tf::has_own_sheet(image));
  // A plain file has none of it.
  const fs::path plain = dir / "plain.flac";
  tf::test::run_ffmpeg(
      {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", plain.string()});
  const Json none = tf::probe_file(plain, engine);
  // The keys are left out altogether, not set to false or an empty list.
  EXPECT_FALSE(none.contains("parts"));
  EXPECT_FALSE(none.contains("split"));
  EXPECT_FALSE(tf::has_own_sheet(plain));
}

TEST(FileParts, AFlacFilesCuesheetBlockIsACueImage) {
  TempDir dir;
  const fs::path made = dir / "made.flac";
  tf::test::run_ffmpeg(
      {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=3:r=44100", made.string()});
  std::ifstream in(made, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(bytes.starts_with("fLaC"));
  ASSERT_EQ(bytes[4] & 0x7F, 0);  // STREAMINFO first, 34 bytes, not the last block
  ASSERT_EQ(bytes[4] & 0x80, 0);
  const fs::path image = dir / "image.flac";
  // 42 is the "fLaC" mark (4), a block header (4) and STREAMINFO (34). The new block goes right
  // after, because STREAMINFO has to stay first. Its starts are one second apart at 44100 Hz, and
  // the lead-out at 132300 is the end of the 3 seconds.
  write(image, bytes.substr(0, 42) +
                   cuesheet_block({0, 44100, 88200}, {"", "USABC0000002", ""}, 132300) +
                   bytes.substr(42));
  tf::EngineLocation engine{tf::test::real_engine(), dir / "engine"};
  const Json rec = tf::probe_file(image, engine);
  ASSERT_TRUE(rec.contains("parts")) << rec.dump();
  EXPECT_EQ(rec["parts_from"], "cue");
  EXPECT_EQ(rec["split"], true);
  EXPECT_EQ(rec["parts"], Json::parse(R"([{"title":"Track 1","start":0.0,"end":1.0},)"
                                      R"({"title":"Track 2","start":1.0,"end":2.0},)"
                                      R"({"title":"Track 3","start":2.0,"end":3.0}])"));
  // Its marks' names are the tracks' ISRCs, which the parts keep as such.
  tf::ProbeReport r = report_of(3);
  r.chapters = {{0, 1, ""}, {1, 2, "USABC0000002"}, {2, 3, ""}};
  const tf::Parts p = tf::find_parts(image, r);
  ASSERT_EQ(p.parts.size(), 3u);
  EXPECT_EQ(p.parts[1].isrc, "USABC0000002");
  // The ISRC must not turn up as the title; a track without one is named by its number.
  EXPECT_EQ(p.parts[1].title, "Track 2");
}

// The folder walk: what it takes as media (by extension, else by the first bytes), folders of
// many names read in rounds, and what it counts and leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/location.h"
#include "platform/process.h"
#include "probe/file_paths.h"
#include "probe/probe.h"
#include "probe/probe_files.h"
#include "probe/sniff.h"
#include "runtime/engine_slots.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::TempDir;

namespace {

// Checks how media is recognised by its first bytes, how folders are walked for it, and how the
// walk feeds the reads. The Sniff tests pass real files from ffmpeg and heads built by hand, where
// with_at puts a signature at an offset and fills any gap before it with zeros. The walk tests
// mostly use empty files, since a media extension is enough to be listed, and compare exact order
// and counts. The last test reads through a missing engine, because only names, ids, counts and
// progress matter there.
std::string with_at(std::string head, std::size_t offset, std::string_view bytes) {
  if (head.size() < offset + bytes.size()) head.resize(offset + bytes.size(), '\0');
  head.replace(offset, bytes.size(), bytes);
  return head;
}

fs::path fixture(const char* name) {
  return fs::path(TONEFOLD_SOURCE_DIR) / "tests" / "probe" / "media" / name;
}

// What the engine writes, with the arguments that make it; each file's first bytes must read
// as media.
struct Made {
  // Also the name of the file made, so it decides the extension the walk sees; the name
  // broadcast.bwf or camcorder.mod alone doesn't tell ffmpeg what to write.
  const char* name;
  std::vector<std::string> args;
};
const std::vector<Made> kMade = {
    {"broadcast.bwf", {"-write_bext", "1", "-f", "wav"}},
    {"big.rf64", {"-rf64", "always", "-f", "wav"}},
    {"a.flac", {"-f", "flac"}},
    {"a.ogg", {"-c:a", "libvorbis", "-f", "ogg"}},
    {"a.opus", {"-c:a", "libopus", "-f", "ogg"}},
    {"a.mka", {"-f", "matroska"}},
    {"a.m4a", {"-c:a", "aac", "-f", "ipod"}},
    {"a.mov", {"-c:a", "aac", "-f", "mov"}},
    {"a.wma", {"-c:a", "wmav2", "-f", "asf"}},
    {"a.aiff", {"-f", "aiff"}},
    {"a.caf", {"-f", "caf"}},
    {"a.w64", {"-f", "w64"}},
    {"a.au", {"-f", "au"}},
    {"a.mp3", {"-c:a", "libmp3lame", "-f", "mp3"}},
    {"a.wv", {"-c:a", "wavpack", "-f", "wv"}},
    {"a.tta", {"-c:a", "tta", "-f", "tta"}},
    {"a.ts", {"-c:a", "mp2", "-f", "mpegts"}},
    {"camcorder.mod", {"-c:a", "mp2", "-f", "vob"}},
    {"a.dts", {"-c:a", "dca", "-strict", "-2", "-ar", "48000", "-f", "dts"}},
    {"a.flv", {"-c:a", "libmp3lame", "-ar", "44100", "-f", "flv"}},
    {"a.rm", {"-c:a", "ac3", "-f", "rm"}},
};

fs::path make(const Made& m, const fs::path& folder) {
  // The row's arguments come after the input, so they act on the output and can override the
  // tone's 48000 Hz, as the FLV row does because that format takes only a few sample rates.
  std::vector<std::string> args = {
      "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1:sample_rate=48000"};
  args.insert(args.end(), m.args.begin(), m.args.end());
  args.push_back((folder / m.name).string());
  tf::test::run_ffmpeg(args);
  return folder / m.name;
}

TEST(Sniff, WhatTheEngineWritesReadsAsMedia) {
  TempDir dir;
  for (const Made& m : kMade) {
    const fs::path file = make(m, dir.path());
    // Cut to the sniffing size, so a signature that lies further into the file can't make the test
    // pass.
    std::string head = tf::test::read_file(file).substr(0, tf::kSniffBytes);
    EXPECT_TRUE(tf::looks_like_media(head)) << m.name;
  }
  // ffmpeg has no writer for tracker modules, so this one comes from the source tree.
  EXPECT_TRUE(tf::looks_like_media(tf::test::read_file(fixture("high-score.mod"))));
}

TEST(Sniff, SignaturesByCase) {
  // 1084 is 1080 + 4: a four-byte signature at offset 1080 fills the last bytes exactly. The row
  // that puts it at 1076 ends where the right place begins, which shows that the offset counts and
  // not just the presence of the letters.
  const std::string module_space(1084, ' ');
  struct Case {
    const char* what;
    // A std::string so that a head can hold zero bytes: given a length, as in the MPEG program
    // stream's row, it keeps all five, where a bare literal would end at the first zero.
    std::string head;
    bool media;
  } cases[] = {
      {"Impulse Tracker", "IMPMSong name", true},
      {"Scream Tracker 3", with_at(std::string(48, ' '), 44, "SCRM"), true},
      {"FastTracker 2", "Extended Module: song", true},
      {"Protracker", with_at(module_space, 1080, "M.K."), true},
      {"an eight-channel module", with_at(module_space, 1080, "8CHN"), true},
      {"a sixteen-channel module", with_at(module_space, 1080, "16CH"), true},
      {"an MPEG program stream", std::string("\x00\x00\x01\xBA\x44", 5), true},
      {"nothing", "", false},
      {"a short text", "Questo è il tutor di Vim", false},
      {"text as long as a module", std::string(2000, 'x'), false},
      {"a module's signature too early", with_at(module_space, 1076, "M.K."), false},
      {"UTF-16 text", std::string("\xFF\xFEH\0e\0l\0l\0o\0", 12), false},
      {"a JPEG picture", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), false},
      {"a PNG picture", std::string("\x89PNG\r\n\x1A\n", 8), false},
      {"a HEIF picture",
       std::string("\x00\x00\x00\x18"
                   "ftypheic",
                   12),
       false},
      {"an AVIF picture",
       std::string("\x00\x00\x00\x1C"
                   "ftypavif",
                   12),
       false},
      {"a WebP picture", "RIFF\x24\x00\x00\x00WEBPVP8 ", false},
      {"a gzip file", std::string("\x1F\x8B\x08\x00", 4), false},
      {"a ZIP file", "PK\x03\x04", false},
      {"a PDF", "%PDF-1.7", false},
      {"an ELF program",
       "\x7F"
       "ELF",
       false},
      {"a transport stream's sync byte once", with_at(std::string(1084, 'x'), 0, "G"), false},
  };
  // The negative rows include near misses: a HEIF picture has the same "ftyp" box as an MP4, and a
  // lone "G" is a transport stream's sync byte without the repeat every 188 bytes that a real
  // stream has.
  for (const Case& c : cases) EXPECT_EQ(tf::looks_like_media(c.head), c.media) << c.what;
}

#ifndef _WIN32  // links, and names that are not UTF-8: Linux's
// Keeps the order of the paths, so comparing the result with a list checks the walk's order as
// well as its choice.
std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

// Inside a folder, a file whose extension is not a media one is taken by what it is: tracker
// modules, broadcast WAV, a camcorder's MPEG file; files that only carry such an extension are
// not (a Fortran module, a text in Italian, a picture).
TEST(FolderWalk, FilesAreMediaByWhatTheyAre) {
  TempDir dir;
  const fs::path lib = dir / "Lib";
  fs::create_directories(lib / "Game");
  fs::copy_file(fixture("high-score.mod"), lib / "Game" / "high-score.mod");
  // The same module under an upper-case extension, which must not change the outcome.
  fs::copy_file(fixture("high-score.mod"), lib / "Game" / "theme.MOD");
  for (const Made& m : kMade)
    if (std::string_view(m.name) == "broadcast.bwf" || std::string_view(m.name) == "camcorder.mod")
      make(m, lib);
  tf::test::write_file(lib / "tutor.it", "Questo è il tutor di Vim.\n");
  // Begins with a gzip header, as compiled Fortran modules do. The length of 12 is four header
  // bytes and the eight letters of "gfortran"; it is needed to keep the zero byte.
  tf::test::write_file(lib / "omp_lib.mod", std::string("\x1F\x8B\x08\x00gfortran", 12));
  tf::test::write_file(lib / "photo.heic", std::string("\x00\x00\x00\x18"
                                                       "ftypheic",
                                                       12));
  // A tracker extension with no bytes to judge by, so it is left out, unlike an empty .mp3, which
  // its extension alone gets listed.
  tf::test::write_file(lib / "empty.xm", "");
  const tf::ExpandedPaths found = tf::expand_paths({lib.string()});
  EXPECT_EQ(names(found.files, lib),
            (std::vector<std::string>{"Game/high-score.mod", "Game/theme.MOD", "broadcast.bwf",
                                      "camcorder.mod"}));

  // The engine's folder lies beside Lib, not in it, so nothing put there can turn up in the walk.
  const tf::EngineLocation engine{tf::test::real_engine(), dir / "engine"};
  tf::EngineSlots slots;
  tf::FilePaths kept;
  const tf::Json recs = tf::probe_files({lib.string()}, engine, slots, kept);
  ASSERT_EQ(recs.size(), 4u);
  for (const tf::Json& r : recs) {
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["tracks"].size(), 1u) << r.dump();
  }
  // The records follow the walk's order, so the first is Game/high-score.mod, the module from the
  // source tree. The made files last only one second and could not pass for it.
  EXPECT_NEAR(recs[0]["duration"].get<double>(), 69.12, 0.1);
  EXPECT_TRUE(tf::test::no_children_within());
}

// A folder of more entries than one round holds is still taken in name order, and counted
// right; non-media names cost nothing to keep.
TEST(FolderWalk, FoldersOfManyNamesAreReadInRounds) {
  TempDir dir;
  std::vector<int> order(5000);
  for (int i = 0; i < 5000; ++i) order[i] = i;
  // The files are created in a scrambled order, with a fixed seed so that runs repeat. A walk that
  // returned names as the folder happens to hold them would fail the order check.
  std::shuffle(order.begin(), order.end(), std::mt19937(36));
  char name[32];
  for (int i : order) {
    // Five digits with leading zeros make the order of the names the order of the numbers, so the
    // expected name can be built from the index alone.
    std::snprintf(name, sizeof name, "song %05d.mp3", i);
    tf::test::write_file(dir / name, "");
    std::snprintf(name, sizeof name, "notes %05d.txt", i);
    tf::test::write_file(dir / name, "");
  }
  const tf::ExpandedPaths many = tf::expand_paths({dir.path().string()}, 2000);
  ASSERT_EQ(many.files.size(), 2000u);
  for (std::size_t i = 0; i < many.files.size(); ++i) {
    std::snprintf(name, sizeof name, "song %05zu.mp3", i);
    ASSERT_EQ(many.files[i].filename(), name);
  }
  // 5000 songs less the 2000 listed. The 5000 text files must not be counted, and the number has
  // to be exact, not a lower bound.
  EXPECT_EQ(many.left_out, 3000u);
  EXPECT_FALSE(many.left_out_at_least);

  TempDir folders;
  for (int i : order) {
    std::snprintf(name, sizeof name, "CD %05d", i);
    // The comma operator creates the folder first and then yields the file's path, so the write
    // finds its folder there.
    tf::test::write_file((fs::create_directories(folders / name), folders / name / "a.flac"), "");
  }
  const tf::ExpandedPaths each = tf::expand_paths({folders.path().string()}, 6000);
  ASSERT_EQ(each.files.size(), 5000u);
  for (std::size_t i = 0; i < each.files.size(); ++i) {
    std::snprintf(name, sizeof name, "CD %05zu", i);
    // Every file is called a.flac, so the folder's name is what shows the order.
    ASSERT_EQ(each.files[i].parent_path().filename(), name);
  }
  EXPECT_EQ(each.left_out, 0u);
}

// Media files below the depth limit are counted, never listed; beyond the walk's bound of that
// count, "at least".
TEST(FolderWalk, FilesTooDeepAreCounted) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int level = 1; level <= 12; ++level) {
    deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    // The file numbered n lies n folders below the root. Levels 1 to 8 are listed and 9 to 12
    // counted, which gives the 8 and the 4 below; the text files next to them must add to neither.
    tf::test::write_file(deep / ("at" + std::to_string(level) + ".mp3"), "");
    tf::test::write_file(deep / ("at" + std::to_string(level) + ".txt"), "");
  }
  const tf::ExpandedPaths found = tf::expand_paths({dir.path().string()});
  EXPECT_EQ(found.files.size(), 8u);
  EXPECT_EQ(found.too_deep, 4u);
  EXPECT_FALSE(found.too_deep_at_least);
  EXPECT_EQ(found.left_out, 0u);
  // The limit of 2000 files is far from reached, so only the bound of 5 differs from the first
  // walk: the same 8 files are listed, but the count of deep ones is now marked as a minimum.
  const tf::ExpandedPaths bounded = tf::expand_paths({dir.path().string()}, 2000, 5);
  EXPECT_EQ(bounded.files.size(), 8u);
  EXPECT_TRUE(bounded.too_deep_at_least);
}
#endif

}  // namespace

// The walk handing its files on to the reads: the files past the limit and those too deep are
// counted as the collecting walk counts them, records leave in walk order with consecutive ids,
// and a stop seen before the first file leaves nothing read.
TEST(StreamedRead, CountsWhatItLeavesOutAndStopsWhenAsked) {
  TempDir dir;
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3", "d.txt", "sub/e.mp3", "sub/f.mp3"}) {
    fs::create_directories((dir / f).parent_path());
    tf::test::write_file(dir / f, "");
  }
  fs::path deep = dir / "sub";
  // "sub" is the first level and the loop adds eight more, so deep.mp3 lies nine folders down, one
  // past the last level that is listed. It is the single file expected in too_deep.
  for (int level = 2; level <= 9; ++level) fs::create_directories(deep /= "d");
  tf::test::write_file(deep / "deep.mp3", "");

  struct Case {
    std::size_t limit;
    bool stop;
    std::vector<std::string> names;  // the records, in order
    std::size_t left_out;
  };
  // Five media files are within reach. A limit of 3 reads the first three and counts the other two
  // as left out; d.txt is in neither number.
  const std::vector<Case> cases = {
      {100, false, {"a.mp3", "b.mp3", "c.mp3", "e.mp3", "f.mp3"}, 0},
      {3, false, {"a.mp3", "b.mp3", "c.mp3"}, 2},
      {100, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TempDir engine_folder;
    // With no engine at this path the files can't really be read, yet each must still give a
    // record with its name and id.
    const tf::EngineLocation no_engine{dir / "missing", engine_folder.path()};
    tf::EngineSlots slots;
    tf::FilePaths kept;
    tf::platform::CancelFlag stop;
    if (c.stop) stop.set();
    std::vector<tf::Json> records;
    std::vector<tf::ProbeProgress> seen;
    const tf::ProbeSummary summary = tf::probe_files_streamed(
        {dir.path().string()}, no_engine, slots, kept, {.stop = &stop, .limit = c.limit},
        [&seen](const tf::ProbeProgress& p) { seen.push_back(p); },
        [&records](tf::Json r) { records.push_back(std::move(r)); });
    EXPECT_EQ(summary.stopped, c.stop);
    ASSERT_EQ(records.size(), c.names.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]["name"], c.names[i]);
      // Ids are checked against the first record's, so the test relies on their being consecutive
      // and not on where they start.
      EXPECT_EQ(records[i]["id"], records[0]["id"].get<std::uint64_t>() + i);
    }
    EXPECT_EQ(summary.last.done, records.size());
    // A stopped run may end before the walk has seen everything, so the totals below are not asked
    // of it.
    if (c.stop) continue;
    EXPECT_EQ(summary.last.left_out, c.left_out);
    EXPECT_EQ(summary.last.too_deep, 1u);
    EXPECT_FALSE(summary.last.walking);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().done, 0u);
    // The last progress handed out must equal the summary, so a caller who only follows the
    // progress ends with the same numbers. Between the first, with nothing done, and the last, the
    // count may stand still but not go back.
    EXPECT_EQ(seen.back(), summary.last);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].done, seen[i].done);
  }
}

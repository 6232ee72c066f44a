// Converting a library again: outputs that exist already under each rule, the output that would
// be its own source, replaces that fail or are stopped, the album's pictures and lyrics, the
// source moved to the trash, and lossy sources kept as they are. Real engine, real files,
// the desktop's trash under the test's own XDG_DATA_HOME.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <gio/gio.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>

#include "convert/after_success.h"
#include "convert/existing_outputs.h"
#include "convert/job.h"
#include "convert/keep_lossy.h"
#include "convert/side_files.h"
#include "engine/location.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::Json;
using tf::test::Media;
using tf::test::read_file;
using tf::test::TempDir;
using tf::test::write_file;

namespace {

// Because this text is not audio, finding it unchanged proves that no conversion touched the file,
// and a successful replace must make it differ.
constexpr const char* kEarlier = "an earlier output, not audio";

// Adds to the job's services the two things that span several files: the side files already
// handled and the outputs already written. Jobs run by one test share both, as one batch does. As
// root supplies the paths for engine and history, it must stay the first field.
class LibraryRules : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  // The format is mp3 at 128 unless a test overrides it, so a source named song.mp4 aims at
  // song.mp3 in the output folder.
  tf::JobOptions options(tf::ExistingRule rule, tf::AfterRule after = tf::AfterRule::keep) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format("mp3");
    o.bitrate = 128;
    o.existing = rule;
    o.after = after;
    return o;
  }
  // Side files and written outputs are handed over as pointers to the fixture's fields, so what
  // one job records there is seen by the next job of the same test.
  tf::JobServices services(const tf::EngineLocation& with) {
    tf::JobServices s{channel, with, names, history};
    s.side_files = &side_files;
    s.written = &written;
    return s;
  }
  // Without an engine argument the real one runs. Passing no_engine turns the call into a check
  // that no engine is needed, since starting it would fail the job.
  tf::Result<tf::JobResult> run(const fs::path& source, const tf::JobOptions& o,
                                const tf::EngineLocation* with = nullptr) {
    tf::platform::CancelFlag flag;
    return tf::convert_one({1, source.string(), 0, 2.0}, o, flag, services(with ? *with : engine));
  }
  // Directory order is unspecified, so the names are sorted to let tests compare whole lists.
  // Names starting with a dot are included, and a folder that does not exist gives an empty list.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  // An engine that is not there: a job that needs one fails with "Could not start the engine".
  tf::EngineLocation no_engine{root / "no" / "ffmpeg", root / "engine2"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
  tf::SideFiles side_files;
  tf::WrittenOutputs written;  // one batch's
};

// What stands at the output's name before the job.
enum class Before { missing, newer, older, folder, link };
// Used only for the trace text. The return after the switch serves a value that is none of the
// enumerators.
const char* before_name(Before b) {
  switch (b) {
    case Before::missing:
      return "missing";
    case Before::newer:
      return "present and newer";
    case Before::older:
      return "present and older";
    case Before::folder:
      return "a folder";
    case Before::link:
      return "a link";
  }
  return "";
}

// The rows pair what stands at song.mp3 with each of the three rules, 15 rows where links are
// tested and 12 on Windows. Rename steps aside to a numbered name, skip converts only if the
// output is missing or older, and neither skip nor replace touches a folder or a link.
TEST_F(LibraryRules, AnExistingOutputUnderEachRule) {
  using R = tf::ExistingRule;
  using O = tf::Outcome;
  // A row is either a success, with the output's name and outcome, or a failure, with an empty
  // name, no outcome and the expected message.
  struct Case {
    Before before;
    R rule;
    std::string written;  // the output's name; empty: the job fails with `error`
    std::optional<O> outcome = std::nullopt;
    std::string error = {};
  };
  const std::string kInTheWay =
      "Something that is not a file is named song.mp3 where the "
      "output goes; it was left as it is.";
  const std::vector<Case> cases = {
      {Before::missing, R::rename, "song.mp3", O::converted},
      {Before::missing, R::skip, "song.mp3", O::converted},
      {Before::missing, R::replace, "song.mp3", O::converted},
      {Before::newer, R::rename, "song (1).mp3", O::converted},
      {Before::newer, R::skip, "song.mp3", O::up_to_date},
      {Before::newer, R::replace, "song.mp3", O::converted},
      {Before::older, R::rename, "song (1).mp3", O::converted},
      {Before::older, R::skip, "song.mp3", O::converted},
      {Before::older, R::replace, "song.mp3", O::converted},
      {Before::folder, R::rename, "song (1).mp3", O::converted},
      {Before::folder, R::skip, "", std::nullopt, kInTheWay},
      {Before::folder, R::replace, "", std::nullopt, kInTheWay},
#ifndef _WIN32  // links made by a test are POSIX's
      {Before::link, R::rename, "song (1).mp3", O::converted},
      {Before::link, R::skip, "", std::nullopt, kInTheWay},
      {Before::link, R::replace, "", std::nullopt, kInTheWay},
#endif
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(before_name(c.before)) + ", rule " + std::to_string(int(c.rule)));
    // Every row gets a folder of its own. The record of written outputs is shared by all rows, so
    // with a common folder an output from one row would count as this batch's own in the next.
    const fs::path case_root = root / ("case" + std::to_string(++n));
    const fs::path source = tf::test::copy_media(Media::video_with_sound, case_root / "song.mp4");
    const std::string source_bytes = read_file(source);
    const fs::path out = case_root / "out";
    fs::create_directories(out);
    const fs::path taken = out / "song.mp3";
    const fs::path elsewhere = case_root / "elsewhere.mp3";
    // The earlier output is written after the source, so its age has to be set by hand. Ten
    // seconds either way keeps coarse file times from blurring which is newer.
    const auto source_time = fs::last_write_time(source);
    switch (c.before) {
      case Before::missing:
        break;
      case Before::newer:
        write_file(taken, kEarlier);
        fs::last_write_time(taken, source_time + 10s);
        break;
      case Before::older:
        write_file(taken, kEarlier);
        fs::last_write_time(taken, source_time - 10s);
        break;
      case Before::folder:
        fs::create_directory(taken);
        break;
      case Before::link:
        write_file(elsewhere, kEarlier);
        fs::create_symlink(elsewhere, taken);
        break;
    }
    tf::JobOptions o = options(c.rule);
    o.folder = out;
    // Nothing to convert needs no engine: an up-to-date output is found without one.
    const bool needs_engine = c.outcome != O::up_to_date;
    // For the up-to-date row the engine's path leads nowhere, so a job that tried to convert would
    // fail at the ASSERT below.
    auto r = run(source, o, needs_engine ? &engine : &no_engine);
    EXPECT_EQ(read_file(source), source_bytes);
    if (c.written.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->outcome, *c.outcome);
      EXPECT_EQ(fs::path(r->out), out / c.written);
      // An up-to-date output still holds the placeholder text, which cannot be inspected as audio.
      if (c.outcome == O::converted) {
        EXPECT_EQ(tf::test::inspect(r->out).streams[0].codec, "mp3");
      }
    }
    // What was there before is as it was, unless this rule replaced it.
    const bool replaced =
        c.written == "song.mp3" && c.before != Before::missing && c.outcome == O::converted;
    // The comparison works both ways. An older output under skip is written as song.mp3 and
    // converted, so its text must have changed; a newer one under rename leads to "song (1).mp3",
    // so its text must be intact.
    if (c.before == Before::newer || c.before == Before::older) {
      EXPECT_EQ(read_file(taken) == kEarlier, !replaced);
    }
    if (c.before == Before::folder) {
      EXPECT_TRUE(fs::is_directory(taken));
    }
    // Checking the link and its target separately shows that the job neither replaced the link nor
    // wrote through it.
    if (c.before == Before::link) {
      EXPECT_TRUE(fs::is_symlink(taken));
      EXPECT_EQ(read_file(elsewhere), kEarlier);
    }
    // Nothing half-made is left beside the outputs.
    for (const std::string& name : names_in(out)) EXPECT_NE(name.front(), '.') << name;
  }
}

// The trash of this test: XDG_DATA_HOME inside its own folder, set before GIO first reads it
// (each test runs in a process of its own under ctest). Skips when GIO read it earlier.
class Trash : public LibraryRules {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the recycle bin is not there under Wine";
#else
    data = root / "data-home";
    fs::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // GLib works out this folder once and keeps it, so a call made before setenv would still give
    // the old path. Skipping then keeps the test from moving files into the user's real trash,
    // because a skip in SetUp prevents the body from running.
    if (fs::path(g_get_user_data_dir()) != data)
      GTEST_SKIP() << "GLib read the data folder before this test: run it on its own";
#endif
  }
  fs::path data;
};

// Goes through the ways a job can end with the trash rule set: a new output, a failure and an
// output that was already up to date. Only the first may move the source.
TEST_F(Trash, TheSourceGoesToTheTrashOnlyAfterAGoodOutput) {
  const fs::path source = tf::test::copy_media(Media::video_with_sound, root / "in" / "song.mp4");
  auto r = run(source, options(tf::ExistingRule::rename, tf::AfterRule::trash));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, tf::SourceAfter::trashed);
  EXPECT_FALSE(fs::exists(source));
  // The trash keeps the file itself in "files" and a record of where it came from in "info"; both
  // are needed to restore it.
  EXPECT_TRUE(fs::is_regular_file(data / "Trash" / "files" / "song.mp4"));
  EXPECT_TRUE(fs::is_regular_file(data / "Trash" / "info" / "song.mp4.trashinfo"));
  const Json listed = history.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["source_trashed"], true);

  // A conversion that fails leaves its source where it was.
  const fs::path damaged = tf::test::copy_media(Media::damaged, root / "in" / "bad.mp4");
  EXPECT_FALSE(run(damaged, options(tf::ExistingRule::rename, tf::AfterRule::trash)));
  EXPECT_TRUE(fs::exists(damaged));

  // An up-to-date output is no conversion of this run: its source stays too.
  const fs::path again = tf::test::copy_media(Media::video_with_sound, root / "in" / "again.mp4");
  write_file(root / "out" / "again.mp3", kEarlier);
  fs::last_write_time(root / "out" / "again.mp3", fs::last_write_time(again) + 10s);
  // The earlier output is ten seconds newer than its source, so skip leaves it alone, and the
  // missing engine proves that nothing was converted.
  auto skipped = run(again, options(tf::ExistingRule::skip, tf::AfterRule::trash), &no_engine);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->outcome, tf::Outcome::up_to_date);
  EXPECT_TRUE(fs::exists(again));

  // The source as its own output's name (a hard link) is never moved.
  fs::create_directories(root / "links");
  fs::create_hard_link(again, root / "links" / "again.mp4");
  // Called directly with two paths that differ as text but name one file, so comparing the paths
  // alone would not be enough to protect the source.
  EXPECT_EQ(tf::after_success(again, root / "links" / "again.mp4", tf::AfterRule::trash),
            tf::SourceAfter::stayed);
  EXPECT_TRUE(fs::exists(again));
}

// The file must survive whichever way its output name leads back to it. Skip and replace have to
// refuse, while rename writes a numbered file, after which the source may be moved.
TEST_F(Trash, TheOutputIsNeverItsOwnSource) {
  using R = tf::ExistingRule;
  using A = tf::AfterRule;
  // The output's name leads to the source: by its path (same folder, same format), through a
  // link, through a hard link.
  enum class Way { same_path, link, hard_link };
  struct Case {
    Way way;
    R rule;
    A after;
    std::string written;  // the output's name; empty: the row says the file is its own output
  };
  // With "Keep both" the output is another file and the source may go to the trash; whole.
  const fs::path bin = data / "Trash" / "files";
  // Three ways, three rules and two after-rules make 18 rows. The six with rename produce an
  // output, and three of those also send the source to the trash.
  std::vector<Case> cases;
  for (Way way : {Way::same_path, Way::link, Way::hard_link})
    for (R rule : {R::rename, R::skip, R::replace})
      for (A after : {A::keep, A::trash})
        cases.push_back({way, rule, after, rule == R::rename ? "song (1).mp3" : ""});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("way " + std::to_string(int(c.way)) + ", rule " + std::to_string(int(c.rule)) +
                 ", after " + std::to_string(int(c.after)));
    const fs::path case_root = root / ("case" + std::to_string(++n));
    const fs::path out = case_root / "out";
    // For same_path the source lies in the output folder itself. For the other two it lies in
    // another folder, and the name in the output folder is a link to it.
    fs::path source = out / "song.mp3";
    if (c.way != Way::same_path) source = case_root / "in" / "song.mp3";
    tf::test::copy_media(Media::mp3_with_cover, source);
    const std::string source_bytes = read_file(source);
    fs::create_directories(out);
    if (c.way == Way::link) fs::create_symlink(source, out / "song.mp3");
    if (c.way == Way::hard_link) fs::create_hard_link(source, out / "song.mp3");
    tf::JobOptions o = options(c.rule, c.after);
    o.folder = out;
    // The trash fills up over the rows, so its content is noted before each run to tell afterwards
    // what this run added.
    const std::vector<std::string> binned = names_in(bin);
    auto r = run(source, o);
    const bool trashed = !c.written.empty() && c.after == A::trash;
    if (c.written.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "The output would be this file itself, so it was left as it is.");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(fs::path(r->out), out / c.written);
      // "kept" is the result when no move was asked for; "stayed", seen in other tests, is the
      // result when a move was asked for but not made.
      EXPECT_EQ(r->source, trashed ? tf::SourceAfter::trashed : tf::SourceAfter::kept);
    }
    if (trashed) {
      const std::vector<std::string> now = names_in(bin);
      ASSERT_EQ(now.size(), binned.size() + 1);
      // All sources are called song.mp3, and the trash has to store a second one under another
      // name. The new entry is therefore found by comparing the lists, not by its name.
      std::string added;
      for (const std::string& name : now)
        if (std::find(binned.begin(), binned.end(), name) == binned.end()) added = name;
      EXPECT_EQ(read_file(bin / added), source_bytes);
      // symlink_status does not follow links, so this also fails if a dangling link were left at
      // the source's place.
      EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
    } else {
      EXPECT_EQ(read_file(source), source_bytes);
      EXPECT_EQ(names_in(bin), binned);
    }
  }
}

#ifndef _WIN32
// A file system of its own without a trash is made by mounting a tmpfs, which needs privileges;
// where the mount is refused the test is skipped.
TEST_F(Trash, WithoutATrashOnItsFileSystemTheSourceStays) {
  const fs::path mounted = root / "tmpfs";
  fs::create_directories(mounted);
  if (::mount("tonefold-test", mounted.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  // The destructor unmounts on every way out of the body, a failed ASSERT included, and before the
  // fixture's temporary folder is destroyed. MNT_DETACH lets the unmount succeed even while
  // something there is still in use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mounted};
  const fs::path source = tf::test::copy_media(Media::video_with_sound, mounted / "song.mp4");
  // Asked directly first, to show that it is the missing trash that decides. The source must
  // survive this call, as the job below converts it.
  EXPECT_EQ(tf::platform::move_to_trash(source), tf::platform::Trashed::no_trash);
  auto r = run(source, options(tf::ExistingRule::rename, tf::AfterRule::trash));
  ASSERT_TRUE(r) << r.error();
  // A move that could not be made does not fail the job: the output counts, and the result only
  // says that the source stayed.
  EXPECT_EQ(r->source, tf::SourceAfter::stayed);
  EXPECT_TRUE(fs::is_regular_file(source));
  EXPECT_TRUE(fs::is_regular_file(r->out));
  // The key is left out of the history entry altogether, not stored as false.
  EXPECT_FALSE(history.list()[0].contains("source_trashed"));
}
#endif

TEST_F(LibraryRules, TwoSourcesOfOneNameInOneBatchKeepBoth) {
  // talk.mp4 and talk.mkv into one folder: the second finds the first's fresh talk.mp3, which
  // is neither its own up-to-date output nor one to replace.
  const fs::path mp4 = tf::test::copy_media(Media::video_with_sound, root / "in" / "talk.mp4");
  const fs::path mkv = tf::test::copy_media(Media::three_tracks, root / "in" / "talk.mkv");
  // By time alone the first output looks newer than talk.mkv, so skip would call it up to date and
  // replace would overwrite it. The shared record of written outputs prevents both. Each rule has
  // its own folder, so that its first job finds the name free.
  for (tf::ExistingRule rule : {tf::ExistingRule::skip, tf::ExistingRule::replace}) {
    SCOPED_TRACE(int(rule));
    tf::JobOptions o = options(rule);
    o.folder = root / ("out" + std::to_string(int(rule)));
    auto first = run(mp4, o);
    ASSERT_TRUE(first) << first.error();
    auto second = run(mkv, o);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->outcome, tf::Outcome::converted);
    EXPECT_EQ(fs::path(first->out).filename(), "talk.mp3");
    EXPECT_EQ(fs::path(second->out).filename(), "talk (1).mp3");
  }
}

// Both rules would overwrite the earlier output here, replace by definition and skip because the
// output is older. A job that does not finish must leave that file, its folder and the source as
// they were, even with the trash rule set.
TEST_F(LibraryRules, AReplaceThatFailsOrIsStoppedLeavesTheOldOutput) {
  const fs::path out = root / "out";
  fs::create_directories(out);
  struct Case {
    const char* name;
    Media media;
    bool stop;  // cancelled at the engine's first progress report
  } cases[] = {{"the conversion fails", Media::damaged, false},
               {"the conversion is stopped", Media::long_tone, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name serves as the folder, so both sources can be called song.wav and aim at the
    // same song.mp3.
    const fs::path source = tf::test::copy_media(c.media, root / c.name / "song.wav");
    write_file(out / "song.mp3", kEarlier);
    fs::last_write_time(out / "song.mp3", fs::last_write_time(source) - 10s);
    // One flag serves both rules of a case. Once the replace run has set it, the skip run starts
    // with it set and must end as cancelled too.
    tf::platform::CancelFlag flag;
    events->on_deliver([&](const Json& e) {
      if (c.stop && e["type"] == "progress") flag.set();
    });
    for (tf::ExistingRule rule : {tf::ExistingRule::replace, tf::ExistingRule::skip}) {
      auto r = tf::convert_one({1, source.string(), 0, 240.0}, options(rule, tf::AfterRule::trash),
                               flag, services(engine));
      ASSERT_FALSE(r);
      if (c.stop) {
        EXPECT_EQ(r.error(), "cancelled");
      }
      EXPECT_EQ(read_file(out / "song.mp3"), kEarlier);
      // The earlier output being the only name left shows that no temporary file remains beside
      // it.
      EXPECT_EQ(names_in(out), std::vector<std::string>{"song.mp3"});
      EXPECT_TRUE(fs::exists(source));
    }
    // The handler refers to this round's flag and case, which end with the loop body, so it must
    // be removed before then.
    events->on_deliver(nullptr);
  }
}

TEST_F(LibraryRules, TheAlbumsPicturesAndTheLyricsGoWithTheOutputs) {
  const fs::path album = root / "in" / "Album";
  const fs::path t1 = tf::test::copy_media(Media::video_with_sound, album / "t1.mp4");
  const fs::path t2 = tf::test::copy_media(Media::video_with_sound, album / "t2.mp4");
  write_file(album / "cover.jpg", "cover picture");
  write_file(album / "Folder.PNG", "folder picture");
  write_file(album / "AlbumArt_{X}_Large.jpg", "album art");
  write_file(album / "front.jpeg", "front picture");
  write_file(album / "back.jpg", "not one of the album's names");
  write_file(album / "t1.lrc", "[00:00.00] first line");
  fs::create_directories(root / "elsewhere");
  write_file(root / "elsewhere" / "secret.png", "outside the tree");
#ifndef _WIN32
  // A link to a picture outside the source's tree is not followed; one inside it is.
  fs::create_symlink(root / "elsewhere" / "secret.png", album / "folder.png");
  // The target lies in the album's own folder, so this link is copied under its name. It is a
  // fourth spelling of the picture names, after the mixed-case ones above.
  fs::create_symlink(album / "cover.jpg", album / "albumart.jpg");
#endif
  // A different file of the same name is there already: it stays.
  const fs::path into = root / "out" / "Album";
  fs::create_directories(into);
  write_file(into / "front.jpeg", "the user's own front picture");

  tf::JobOptions o = options(tf::ExistingRule::rename);
  tf::platform::CancelFlag flag;
  // The fifth field of the item is the folder below the output folder, so t1.mp4 ends up in
  // out/Album. It also sets how far the source's tree reaches, which decides whether a link leads
  // outside it.
  auto first = tf::convert_one({1, t1.string(), 0, 2.0, "Album"}, o, flag, services(engine));
  ASSERT_TRUE(first) << first.error();
  auto second = tf::convert_one({2, t2.string(), 0, 2.0, "Album"}, o, flag, services(engine));
  ASSERT_TRUE(second) << second.error();

  // back.jpg and the link to secret.png are missing on purpose. The count further down takes off
  // three names that are not copies: the two mp3 files and the user's front.jpeg. With links that
  // leaves 8 - 3 = 5, on Windows 7 - 3 = 4.
  std::vector<std::string> expected = {"AlbumArt_{X}_Large.jpg",
                                       "Folder.PNG",
                                       "cover.jpg",
                                       "front.jpeg",
                                       "t1.lrc",
                                       "t1.mp3",
                                       "t2.mp3"};
#ifndef _WIN32
  expected.insert(expected.begin() + 1, "albumart.jpg");
#endif
  // The sort order puts capitals before small letters, so the list is sorted the way names_in
  // sorts and the place of the insertion does not matter.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(into), expected);
  EXPECT_EQ(read_file(into / "cover.jpg"), "cover picture");
  EXPECT_EQ(read_file(into / "t1.lrc"), "[00:00.00] first line");
  EXPECT_EQ(read_file(into / "front.jpeg"), "the user's own front picture");
  // Counted where they were copied: the pictures once, with the first track, and its lyrics.
  EXPECT_EQ(first->side_files, expected.size() - 3);
  // The album's pictures were dealt with by the first track, and t2 has no lyrics file, so nothing
  // is left to copy.
  EXPECT_EQ(second->side_files, 0u);

  // Off: nothing but the output.
  o.side_files = false;
  const fs::path t3 = tf::test::copy_media(Media::video_with_sound, root / "in2" / "t3.mp4");
  fs::create_directories(root / "in2");
  write_file(root / "in2" / "cover.jpg", "another cover");
  auto third = tf::convert_one({3, t3.string(), 0, 2.0, "in2"}, o, flag, services(engine));
  ASSERT_TRUE(third) << third.error();
  // The cover lies right beside the source and has an accepted name, so only the switched-off
  // option can explain its absence.
  EXPECT_EQ(names_in(root / "out" / "in2"), std::vector<std::string>{"t3.mp3"});
}

// Case is ignored and the extension must be jpg, jpeg or png. cover, folder and front must match
// as whole names, while albumart may be followed by more text.
TEST(SideFileNames, TheAlbumPicturesTable) {
  for (const char* name : {"cover.jpg", "COVER.JPG", "folder.png", "Folder.jpeg", "front.PNG",
                           "albumart.jpg", "AlbumArtSmall.jpg", "AlbumArt_{0D}_Large.jpg"})
    EXPECT_TRUE(tf::is_album_picture(name)) << name;
  // "covers" and "xcover" guard against matching part of a name, and "cover.jpg.txt" against
  // finding the extension anywhere but at the end.
  for (const char* name : {"cover.gif", "cover.jpg.txt", "back.jpg", "covers.jpg", "xcover.jpg",
                           "folder", ".jpg", "album.jpg", "front.webp"})
    EXPECT_FALSE(tf::is_album_picture(name)) << name;
  // The tree is the topmost folder named by the relative path. "Lib/A/B" has three parts, so it
  // lies two levels above the file's folder /m/Lib/A/B; "Lib" means the folder itself, as does an
  // empty path.
  EXPECT_EQ(tf::source_tree("/m/Lib/A/B/x.flac", "Lib/A/B"), fs::path("/m/Lib"));
  EXPECT_EQ(tf::source_tree("/m/Lib/x.flac", "Lib"), fs::path("/m/Lib"));
  EXPECT_EQ(tf::source_tree("/m/x.flac", ""), fs::path("/m"));
}

#ifndef _WIN32
// The audio packets of a file's first audio stream, as one digest.
std::string audio_digest(const fs::path& file) {
  // The packets are copied and not decoded, so the digest is equal only when the encoded sound is
  // the same, whatever tags or container surround it.
  auto r = tf::platform::run_capture({.program = tf::test::real_engine(),
                                      .args = {"-hide_banner", "-nostdin", "-i", file.string(),
                                               "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"}});
  return r && r->exit_code == 0 ? r->out : std::string("no digest");
}
#endif

// A source is copied when its bitrate is not above the chosen one: 128 into 192 and 128 into 128
// are copied, 192 into 128 is encoded.
TEST_F(LibraryRules, ALossySourceInTheChosenFormatIsCopiedNotEncodedAgain) {
  struct Case {
    const char* format;
    const char* encoder;
    const char* ext;
    std::uint32_t source_kbps, chosen;
    bool copied;
  } cases[] = {
      {"mp3", "libmp3lame", "mp3", 128, 192, true},  {"mp3", "libmp3lame", "mp3", 128, 128, true},
      {"mp3", "libmp3lame", "mp3", 192, 128, false},  // above the chosen quality: encoded
      {"m4a", "aac", "m4a", 96, 128, true},
#ifndef _WIN32  // the engine built for Windows has no Opus encoder
      {"opus", "libopus", "opus", 64, 96, true},  // the engine states no stream bitrate here
      {"opus", "libopus", "opus", 128, 96, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.source_kbps) + " into " +
                 std::to_string(c.chosen));
    // Format, chosen and source bitrate are all part of the name, for example "mp3192-128", so
    // rows that share a format do not meet each other's files.
    const fs::path folder = root / (std::string(c.format) + std::to_string(c.chosen) + "-" +
                                    std::to_string(c.source_kbps));
    const fs::path source = folder / (std::string("src.") + c.ext);
    fs::create_directories(folder);
    // The source is made on the spot from the clip's sound alone, which gives it a known codec and
    // target bitrate for the rule to judge.
    tf::test::run_ffmpeg({"-i", tf::test::media(Media::video_with_sound).string(), "-map", "0:a",
                          "-c:a", c.encoder, "-b:a", std::to_string(c.source_kbps) + "k",
                          source.string()});
    tf::JobOptions o = options(tf::ExistingRule::rename);
    o.folder = folder / "out";
    o.format = tf::find_format(c.format);
    o.bitrate = c.chosen;
    o.keep_lossy = true;
    auto r = run(source, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outcome, c.copied ? tf::Outcome::copied : tf::Outcome::converted);
#ifndef _WIN32  // the engine built for Windows has no md5 muxer
    // Checked in both directions: a copy must have the source's very packets, and an encoded
    // output must not.
    EXPECT_EQ(audio_digest(r->out) == audio_digest(source), c.copied);
#endif
    // Off, the same source is encoded again.
    o.keep_lossy = false;
    // The first output is still there, and under rename this run writes beside it, so the two
    // results do not disturb each other.
    auto encoded = run(source, o);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(encoded->outcome, tf::Outcome::converted);
  }
}

}  // namespace

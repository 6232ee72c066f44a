// What counts as an arrival in a watched folder, and what the watch remembers across runs.

#include "watch/memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/json.h"
#include "support/temp_dir.h"
#include "watch/arrivals.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

// Every path is tried against two roots that differ only in the subfolder flag. The test creates
// none of these files, so the verdict has to come from the name alone.
TEST(WatchArrivals, NamesThatArriveAndNamesPassedOver) {
  const WatchRoot flat{"/w", false}, deep{"/w", true};
  const std::optional<fs::path> out = fs::path("/w/converted");
  struct Case {
    const char* path;
    bool flat, deep;  // an arrival when the folder takes only its own files / its subfolders too
  };
  // The depth rows mark the boundary: eight folders below the root still count, a ninth does not.
  // The last row starts with "/w/" as text yet leads outside the root, so a plain prefix
  // comparison would wrongly accept it.
  const Case cases[] = {
      {"/w/a.flac", true, true},
      {"/w/A.MP4", true, true},
      {"/w/sub/a.flac", false, true},
      {"/w/1/2/3/4/5/6/7/8/a.flac", false, true},
      {"/w/1/2/3/4/5/6/7/8/9/a.flac", false, false},  // deeper than the watch follows
      {"/w/x.part", false, false},
      {"/w/x.flac.part", false, false},
      {"/w/x.crdownload", false, false},
      {"/w/x.TMP", false, false},
      {"/w/~x.wav", false, false},
      {"/w/.x.wav", false, false},
      {"/w/.hidden/x.wav", false, false},
      {"/w/notes.txt", false, false},
      {"/w/noextension", false, false},
      {"/w/queue.json.tmp-12-3", false, false},  // a temporary file of Tonefold's own
      {"/w/converted/a.mp3", false, false},      // the output folder
      {"/w/converted/sub/a.mp3", false, false},
      {"/w", false, false},
      {"/elsewhere/a.flac", false, false},
      {"/w/../elsewhere/a.flac", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_arrival_name(flat, c.path, out), c.flat) << c.path;
    EXPECT_EQ(is_arrival_name(deep, c.path, out), c.deep) << c.path;
  }
}

TEST(WatchArrivals, ListingTakesFilesOnlyAndNoLinks) {
  TempDir dir;
  fs::create_directories(dir / "w/sub");
  fs::create_directories(dir / "w/converted");
  for (const char* name : {"w/a.wav", "w/sub/b.wav", "w/converted/c.mp3", "w/d.part"})
    std::ofstream(dir / name) << "x";
  // Both links carry names that would pass and point at real arrivals, so only their being links
  // keeps them out. Following the second would add "linked/b.wav" to the subfolder listing.
  fs::create_symlink(dir / "w/a.wav", dir / "w/link.wav");
  fs::create_directory_symlink(dir / "w/sub", dir / "w/linked");
  const std::optional<fs::path> out = dir / "w/converted";
  auto names = [&](bool subfolders) {
    std::set<std::string> found;
    for (const fs::path& p : list_arrivals({dir / "w", subfolders}, out))
      found.insert(p.lexically_relative(dir / "w").string());
    return found;
  };
  EXPECT_EQ(names(false), (std::set<std::string>{"a.wav"}));
  EXPECT_EQ(names(true), (std::set<std::string>{"a.wav", "sub/b.wav"}));
  // A watched folder that does not exist yields an empty list, not an exception.
  EXPECT_TRUE(list_arrivals({dir / "missing", true}, out).empty());
}

TEST(WatchMemory, RemembersAcrossRunsUntilAFileChanges) {
  TempDir dir;
  const fs::path file = dir / "watched.json";
  // JSON text is UTF-8, so the byte 0xff has to survive both save and load for `b` to be known
  // again below.
  const fs::path a = dir / "a.wav", b = dir / "b\xff.wav";  // not UTF-8
  std::ofstream(a) << "one";
  std::ofstream(b) << "two";
  {
    // This object is gone before the next one loads, so what `again` knows can only come from the
    // saved file.
    WatchMemory memory(file);
    memory.remember(a, *file_state(a), Seen::done);
    memory.remember(b, *file_state(b), Seen::failed);
    memory.mark_listed({dir.path(), false}, {});
    memory.save();
  }
  WatchMemory again(file);
  again.load();
  EXPECT_TRUE(again.known(a, *file_state(a)));
  EXPECT_TRUE(again.known(b, *file_state(b)));
  EXPECT_TRUE(again.listed({dir.path(), false}));
  // The listed mark belongs to the folder together with its subfolder flag; the same path with the
  // other flag counts as not yet listed.
  EXPECT_FALSE(again.listed({dir.path(), true}));
  // Appending takes the file from 3 to 8 bytes, so its state differs even where the modification
  // time is too coarse to show it.
  std::ofstream(a, std::ios::app) << " more";  // it changed: a new arrival
  EXPECT_FALSE(again.known(a, *file_state(a)));
  // `b` has not changed, so its record disappears only because forgetting a root also drops the
  // files in it.
  again.forget({dir.path(), false});
  EXPECT_FALSE(again.known(b, *file_state(b)));
  EXPECT_FALSE(again.listed({dir.path(), false}));
}

TEST(WatchMemory, DamagedFilesAndEntriesAreLeftOut) {
  TempDir dir;
  const fs::path file = dir / "watched.json";
  const fs::path a = dir / "a.wav";
  std::ofstream(a) << "one";
  const FileState s = *file_state(a);
  // Built from the file's true state, so the entry matches and only the damage around it decides
  // each case.
  const std::string good =
      Json{{"path", a.string()},    {"size", s.size},      {"modified", s.modified},
           {"device", s.id.device}, {"inode", s.id.inode}, {"seen", "done"}}
          .dump();
  struct Case {
    std::string text;
    bool known;
  };
  // A bad entry costs only itself, while text that is not one whole JSON object costs everything.
  // The third row cuts the closing brace to append a second "seen" with an unknown value. The
  // 65536 open brackets check that deep nesting does not bring the load down.
  const Case cases[] = {
      {R"({"files":[)" + good + "]}", true},
      {R"({"files":[1, "x", {"path": "/a"}, )" + good + "]}", true},  // bad entries pass
      {R"({"files":[)" + good.substr(0, good.size() - 1) + R"(,"seen":"eaten"}]})", false},
      {R"({"files":[)" + good + "]} trailing", false},
      {"[" + good + "]", false},
      {std::string(64 * 1024, '['), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(file, std::ios::trunc) << c.text;
    WatchMemory memory(file);
    memory.load();
    EXPECT_EQ(memory.known(a, s), c.known) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace tf::test
